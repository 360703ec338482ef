#pragma once
// The program's language: the catalogue translator installed for the whole program,
// the user's choice and its setting ("Language" in the settings file).
//
// The choice read at start-up is loaded before any window exists, so every window
// is built in that language. A later choice re-translates only what listens to
// languageChanged (the main window); the other windows keep the language of the start,
// also those first built after the choice (buildInStartLanguage).

#include <QObject>
#include <QString>
#include <functional>

#include "motranslator.h"

class SettingsStore;

class LanguageService : public QObject {
  Q_OBJECT

 public:
  LanguageService(SettingsStore &settings, QString programDir, QObject *parent = nullptr);
  ~LanguageService() override;

  // Loads the stored choice ("de" when none is stored) and writes it back, so that
  // the key exists after the first start.
  void start();
  // Stores the choice and loads its catalogue.
  void choose(const QString &code);
  // Runs build with the texts of the language loaded at start-up: a window built
  // later than the start speaks the language the other windows were built in.
  void buildInStartLanguage(const std::function<void()> &build);
  // The texts of these translation contexts (the classes of the windows that keep the
  // language of the start, and of the parts whose texts they show) stay in the
  // language of the start: a window speaks one language, also in the texts it is
  // given while it runs.
  void keepStartLanguageFor(const QList<QByteArray> &contexts);

  // The choice in lower case, whether a catalogue exists for it or not.
  QString language() const { return m_language; }
  bool isGerman() const { return m_language == u"de"; }

 signals:
  void languageChanged();

 private:
  void load(const QString &code);

  SettingsStore &m_settings;
  QString m_programDir;
  MoTranslator m_translator;
  QString m_language;
  MoCatalogue m_startCatalogue;  // what start() loaded
  QString m_startCataloguePath;
};
