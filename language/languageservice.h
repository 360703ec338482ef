#pragma once
// The program's language: the catalogue translator installed for the whole program,
// the user's choice and its setting ("Language" in the settings file).
//
// The choice read at start-up is loaded before any window exists, so every window
// is built in that language. A later choice re-translates only what listens to
// languageChanged (the main window); the other windows keep the language of the start.

#include <QObject>
#include <QString>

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
};
