// Language menu and translation of the main window. (Placeholder.)
#include "app/settingsstore.h"
#include "app/umain.h"
#include "ui_umain.h"

class TranslationState {};
void TMainform::TranslationDeleter::operator()(TranslationState *t) const { delete t; }

void TMainform::setupTranslation() {
  QString code = Settings->ReadString(QStringLiteral("Language"));
  if (code.isEmpty())
    code = QStringLiteral("de");
  Settings->WriteString(QStringLiteral("Language"), code);
  SetLanguage(code, true);
}

void TMainform::SetLanguage(const QString &code, bool) {
  Language = code.toLower();
  ui->German1->setChecked(Language == u"de");
  ui->English1->setChecked(Language != u"de");
}

void TMainform::German1Click() {
  Settings->WriteString(QStringLiteral("Language"), QStringLiteral("de"));
  SetLanguage(QStringLiteral("de"), false);
}

void TMainform::English1Click() {
  Settings->WriteString(QStringLiteral("Language"), QStringLiteral("en"));
  SetLanguage(QStringLiteral("en"), false);
}
