#include "motranslator.h"

#include <QDir>
#include <QRegularExpression>

MoTranslator::MoTranslator(QObject *parent) : QTranslator(parent) {}

bool MoTranslator::loadCatalogue(const QString &path) {
  const bool ok = m_catalogue.load(path);
  m_path = ok ? path : QString();
  return ok;
}

void MoTranslator::setCatalogue(const MoCatalogue &catalogue, const QString &path) {
  m_catalogue = catalogue;
  m_path = catalogue.isLoaded() ? path : QString();
}

void MoTranslator::keepCatalogueFor(const MoCatalogue &catalogue, const QList<QByteArray> &contexts) {
  m_keptCatalogue = catalogue;
  m_keptContexts = contexts;
}

QString MoTranslator::translate(const char *context, const char *sourceText, const char * /*disambiguation*/,
                                int /*n*/) const {
  if (!sourceText) return {};
  const QByteArrayView contextName = context ? QByteArrayView(context) : QByteArrayView();
  const MoCatalogue &catalogue = m_keptContexts.contains(contextName) ? m_keptCatalogue : m_catalogue;
  // A null QString tells Qt that this translator has no translation, so the next
  // installed translator, or else the source text, is used.
  return catalogue.lookup(contextName, QByteArrayView(sourceText)).value_or(QString());
}

// A loaded catalogue counts as content even when it holds no entry (en.locale), so that
// installing it still sends the LanguageChange event that re-translates the windows.
bool MoTranslator::isEmpty() const { return !m_catalogue.isLoaded(); }

QString MoTranslator::catalogueLanguage() const { return m_catalogue.headerField("Language"); }

bool isLanguageCode(const QString &text) {
  static const QRegularExpression code(QStringLiteral("^[a-z]{2,3}([_-][a-z0-9]{2,8})?$"),
                                       QRegularExpression::CaseInsensitiveOption);
  return code.match(text).hasMatch();
}

QString catalogueFilePath(const QString &programDir, const QString &languageCode) {
  if (!isLanguageCode(languageCode)) return {};
  return QDir(programDir).filePath(languageCode.toLower() + QStringLiteral(".locale"));
}
