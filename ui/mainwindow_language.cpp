// The language menu, and the main window's texts in the chosen language.
//
// uic's retranslateUi sets every text the window design holds to its translation in
// the current language. That gives the fallbacks a language switch needs: texts the
// program wrote over a design text (the caption's version, the device and firmware
// labels) return to the translated design text, while labels whose design text is
// empty (deviceLabel, firmwareLabel) hold no design text and keep what the program
// wrote. The port names of portList are items added at run time and are never
// translated.

#include "app/languageservice.h"
#include "ui/mainwindow.h"
#include "ui_mainwindow.h"

void MainWindow::showLanguage() {
  ui->germanAction->setChecked(m_language.isGerman());
  ui->englishAction->setChecked(!m_language.isGerman());
  ui->retranslateUi(this);
  // The device label is back at its design text; a whole device text in its tool
  // tip would now belong to nothing on screen.
  ui->deviceValueLabel->setToolTip(QString());
  showRemoteActionOnButton();
  showSettingsNotice();
  showLinkNotice();
}

void MainWindow::chooseGerman() { m_language.choose(QStringLiteral("de")); }

void MainWindow::chooseEnglish() { m_language.choose(QStringLiteral("en")); }
