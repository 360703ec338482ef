#include "languageservice.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include "settingsstore.h"

namespace {
const QString kLanguageKey = QStringLiteral("Language");
}

LanguageService::LanguageService(SettingsStore &settings, QString programDir, QObject *parent)
    : QObject(parent), m_settings(settings), m_programDir(std::move(programDir)) {
  QCoreApplication::installTranslator(&m_translator);
}

LanguageService::~LanguageService() { QCoreApplication::removeTranslator(&m_translator); }

void LanguageService::start() {
  QString code = m_settings.readString(kLanguageKey);
  if (code.isEmpty()) code = QStringLiteral("de");
  // Loaded before the value is written back: a write that fails is told in the
  // language chosen.
  load(code);
  m_settings.writeString(kLanguageKey, code);
  m_startCatalogue = m_translator.catalogue();
  m_startCataloguePath = m_translator.cataloguePath();
}

void LanguageService::buildInStartLanguage(const std::function<void()> &build) {
  // The catalogue is swapped inside the installed translator rather than installing
  // another one: installing sends every window a language change.
  const MoCatalogue current = m_translator.catalogue();
  const QString currentPath = m_translator.cataloguePath();
  m_translator.setCatalogue(m_startCatalogue, m_startCataloguePath);
  const auto restore = qScopeGuard([&] { m_translator.setCatalogue(current, currentPath); });
  build();
}

void LanguageService::keepStartLanguageFor(const QList<QByteArray> &contexts) {
  m_translator.keepCatalogueFor(m_startCatalogue, contexts);
}

void LanguageService::choose(const QString &code) {
  m_settings.writeString(kLanguageKey, code);
  load(code);
}

void LanguageService::load(const QString &code) {
  m_language = code.toLower();
  // A missing or damaged catalogue leaves the English source texts, without a message.
  // A value that is no language code (a path, say) names no catalogue: English texts.
  m_translator.loadCatalogue(catalogueFilePath(m_programDir, m_language));
  emit languageChanged();
}
