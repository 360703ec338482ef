// The language menu, and the main window's texts in the chosen language.
//
// uic's retranslateUi sets every text the window design holds to its translation in
// the current language, also texts the program wrote over a design text since: the
// caption's version and the device and firmware values of the configuration page.
// Those are put back, so that a language switch changes the language and nothing
// else. Labels whose design text is empty (deviceLabel, firmwareLabel) hold no design
// text and keep what the program wrote. The port names of portList are items added
// at run time and are never translated.

#include <QLabel>
#include <QAction>
#include <QComboBox>
#include <QTabWidget>
#include <QToolButton>

#include "languageservice.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

void MainWindow::showLanguage() {
  ui->germanAction->setChecked(m_language.isGerman());
  ui->englishAction->setChecked(!m_language.isGerman());
  // While the configuration page is shown its values are the box's; before the first
  // box they are the design texts, which are translated like every other.
  const bool boxShown = ui->pages->isTabVisible(ui->pages->indexOf(ui->configurationPage));
  struct Shown {
    QLabel *label;
    QString text;
    QString toolTip;
  };
  QList<Shown> values;
  for (QLabel *label : {ui->deviceValueLabel, ui->firmwareValueLabel})
    values.append({label, label->text(), label->toolTip()});
  ui->retranslateUi(this);
  // A tool button shows its action's icon text, which leaves out the mnemonic unless
  // it is set with it.
  for (QAction *action : {ui->firmwareUpdateAction, ui->manualAction, ui->updateWindowAction, ui->websiteAction})
    action->setIconText(action->text());
  for (const Shown &shown : values) {
    if (boxShown) shown.label->setText(shown.text);
    shown.label->setToolTip(boxShown ? shown.toolTip : QString());
  }
  showTitle();
  showRemoteActionOnButton();
  nameControls();
  showLinkState();
  showSettingsNotice();
  showLinkNotice();
}

void MainWindow::nameControls() {
  // What a screen reader says for the controls whose shown text does not say it.
  ui->portList->setAccessibleName(tr("Serial port of the box"));
  ui->toolBarTabs->setAccessibleName(tr("Actions"));
  ui->pages->setAccessibleName(tr("Box"));
  const QList<QToolButton *> addresses = addressButtons();
  for (int n = 1; n <= addresses.size(); ++n) {
    addresses[n - 1]->setAccessibleName(tr("Infrared address %1").arg(n));
    addresses[n - 1]->setAccessibleDescription(ui->qelCompatibleBox->toolTip());
  }
}

void MainWindow::chooseGerman() { m_language.choose(QStringLiteral("de")); }

void MainWindow::chooseEnglish() { m_language.choose(QStringLiteral("en")); }
