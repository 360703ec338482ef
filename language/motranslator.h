#pragma once
// A QTranslator that serves the texts of a GNU gettext MO catalogue (de.locale,
// en.locale beside the program), so tr(), QCoreApplication::translate() and every
// window's retranslateUi() use our catalogues although Qt itself reads only .qm files.
//
// Our catalogues are written without contexts: a source text has one translation
// whatever window shows it. Qt's context (the class name) is still tried first, so a
// catalogue may give one window its own wording with msgctxt. The disambiguation of
// tr(text, disambiguation) is not used.
//
// A missing or damaged catalogue is no error: the translator then translates nothing,
// the program shows its English source texts, and no message is shown.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTranslator>

#include "moreader.h"

class MoTranslator : public QTranslator {
  Q_OBJECT
 public:
  explicit MoTranslator(QObject *parent = nullptr);

  // Replaces the catalogue by the one at path. False when it is missing or damaged;
  // the translator is then empty.
  bool loadCatalogue(const QString &path);
  const MoCatalogue &catalogue() const { return m_catalogue; }
  // Serves catalogue (read from path) from now on, as if it had been loaded.
  void setCatalogue(const MoCatalogue &catalogue, const QString &path);

  // Texts of the named contexts come from catalogue from now on, whatever is loaded
  // later: what windows built in one language say while they run stays in it.
  void keepCatalogueFor(const MoCatalogue &catalogue, const QList<QByteArray> &contexts);

  QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                    int n = -1) const override;
  bool isEmpty() const override;
  // The "Language" field of the loaded catalogue's header, and the file it came from
  // (both empty when none is loaded).
  QString catalogueLanguage() const;
  QString cataloguePath() const { return m_path; }

 private:
  MoCatalogue m_catalogue;
  QString m_path;
  MoCatalogue m_keptCatalogue;
  QList<QByteArray> m_keptContexts;
};

// A language code such as "de", "EN" or "pt_BR": letters, never a path.
bool isLanguageCode(const QString &text);

// The catalogue of a language beside the program: programDir/<code>.locale, the code
// lower-cased ("de" -> ".../de.locale"). Empty for a text that is no language code, so
// that a settings value such as "/some/path" cannot name a file elsewhere.
QString catalogueFilePath(const QString &programDir, const QString &languageCode);
