// Language menu and translation of the main window.
//
// uic's retranslateUi sets every text the window design holds to its translation in
// the current language. That gives the fallbacks a language switch needs: texts the
// program wrote over a design text (the caption's version, the device and firmware
// labels) return to the translated design text, while labels whose design text is
// empty (deviceLabel, firmwareLabel) hold no design text and keep what the program
// wrote. The port names of portList are items added at run time and are never
// translated.

#include <QCoreApplication>

#include "app/motranslator.h"
#include "app/settingsstore.h"
#include "ui/mainwindow.h"
#include "ui_mainwindow.h"

class TranslationState {
 public:
  TranslationState() { QCoreApplication::installTranslator(&translator); }
  ~TranslationState() { QCoreApplication::removeTranslator(&translator); }
  MoTranslator translator;
};

void MainWindow::TranslationDeleter::operator()(TranslationState *t) const { delete t; }

void MainWindow::setupTranslation() {
  Translation.reset(new TranslationState);
  QString code = Settings->ReadString(QStringLiteral("Language"));
  if (code.isEmpty())
    code = QStringLiteral("de");
  Settings->WriteString(QStringLiteral("Language"), code);  // so the key exists after the first start
  setLanguage(code, true);
}

void MainWindow::setLanguage(const QString &code, bool initial) {
  Q_UNUSED(initial);  // the first translation and a re-translation are the same operation here
  Language = code.toLower();
  // A missing or damaged catalogue leaves the English source texts, without a message.
  // A value that is no language code (a path, say) names no catalogue: English texts.
  Translation->translator.loadCatalogue(catalogueFilePath(Platform_.programDir, Language));
  ui->germanAction->setChecked(Language == u"de");
  ui->englishAction->setChecked(Language != u"de");
  ui->retranslateUi(this);
  // The device label is back at its design text; a whole device text in its tool
  // tip would now belong to nothing on screen.
  ui->deviceValueLabel->setToolTip(QString());
  showRemoteActionOnButton();
  showSettingsNotice();
}

void MainWindow::chooseGerman() {
  Settings->WriteString(QStringLiteral("Language"), QStringLiteral("de"));
  setLanguage(QStringLiteral("de"), false);
}

void MainWindow::chooseEnglish() {
  Settings->WriteString(QStringLiteral("Language"), QStringLiteral("en"));
  setLanguage(QStringLiteral("en"), false);
}
