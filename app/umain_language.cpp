// Language menu and translation of the main window.
//
// uic's retranslateUi sets every text the window design holds to its translation in
// the current language. That gives the fallbacks a language switch needs: texts the
// program wrote over a design text (the caption's version, the device and firmware
// labels) return to the translated design text, while labels whose design text is
// empty (DeviceLabel, VersionLabel) hold no design text and keep what the program
// wrote. The port names of ComComboBox1 are items added at run time and are never
// translated.

#include <QCoreApplication>

#include "app/motranslator.h"
#include "app/settingsstore.h"
#include "app/umain.h"
#include "ui_umain.h"

class TranslationState {
 public:
  TranslationState() { QCoreApplication::installTranslator(&translator); }
  ~TranslationState() { QCoreApplication::removeTranslator(&translator); }
  MoTranslator translator;
};

void TMainform::TranslationDeleter::operator()(TranslationState *t) const { delete t; }

void TMainform::setupTranslation() {
  Translation.reset(new TranslationState);
  QString code = Settings->ReadString(QStringLiteral("Language"));
  if (code.isEmpty())
    code = QStringLiteral("de");
  Settings->WriteString(QStringLiteral("Language"), code);  // so the key exists after the first start
  SetLanguage(code, true);
}

void TMainform::SetLanguage(const QString &code, bool initial) {
  Q_UNUSED(initial);  // the first translation and a re-translation are the same operation here
  Language = code.toLower();
  // A missing or damaged catalogue leaves the English source texts, without a message.
  // A value that is no language code (a path, say) names no catalogue: English texts.
  Translation->translator.loadCatalogue(catalogueFilePath(Platform_.programDir, Language));
  ui->German1->setChecked(Language == u"de");
  ui->English1->setChecked(Language != u"de");
  ui->retranslateUi(this);
  // The device label is back at its design text; a whole device text in its tool
  // tip would now belong to nothing on screen.
  ui->Label_Qel_ELDAT_DEVICE->setToolTip(QString());
  showRemoteActionOnButton();
  showSettingsNotice();
}

void TMainform::German1Click() {
  Settings->WriteString(QStringLiteral("Language"), QStringLiteral("de"));
  SetLanguage(QStringLiteral("de"), false);
}

void TMainform::English1Click() {
  Settings->WriteString(QStringLiteral("Language"), QStringLiteral("en"));
  SetLanguage(QStringLiteral("en"), false);
}
