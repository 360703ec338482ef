#pragma once
// The per-user settings file (Config.ini). Keys given without a section go to
// "Application"; a path such as "Form\Left" names section "Form", key "Left".
//
// Every write is saved at once and atomically, and before every read and every
// write the file is loaded again when it changed on disk, so an edit made by hand
// while the program runs is seen and never overwritten by a stale copy.
//
// The file belongs to the user: a write changes only the value on the line of the
// key it writes (or adds the key to the end of its section, or the section to the
// end of the file). Every other byte stays as it was: comments, unknown keys, lines
// the program does not understand, repeated keys, a byte-order mark and the line
// ends. Keys and sections match without regard to case; of repeated keys the first
// counts. A file that cannot be read, that is not a regular file or that is not text
// reads as defaults and is left untouched; writes then last only for this run.
//
// While anyone listens to changed(), the store watches its file and says when it may
// have changed on disk (a hand edit, or a save of its own).

#include <QObject>
#include <QString>
#include <memory>

class QFileSystemWatcher;

class SettingsStore : public QObject {
  Q_OBJECT

 public:
  explicit SettingsStore(QString fileName, QObject *parent = nullptr);
  ~SettingsStore() override;
  SettingsStore(const SettingsStore &) = delete;
  SettingsStore &operator=(const SettingsStore &) = delete;

  QString fileName() const { return m_fileName; }

  QString readString(const QString &path, const QString &defaultValue = {});
  void writeString(const QString &path, const QString &value);
  bool readBoolean(const QString &path, bool defaultValue);
  void writeBoolean(const QString &path, bool value);
  int readInteger(const QString &path, int defaultValue);
  void writeInteger(const QString &path, int value);

  // True while the file on disk could not be understood; writes then stay in memory.
  bool isDamaged();

  // Why the last write could not be saved, as a sentence in the current language;
  // empty when it was saved.
  QString saveProblem() const;
 signals:
  // The last write failed for a new reason, or was saved again after a failure;
  // saveProblem() tells which.
  void saveProblemChanged();
  // The file or its folder changed on disk; the next read sees the new values.
  void changed();

 protected:
  void connectNotify(const QMetaMethod &signal) override;

 private:
  void watchFile();
  void rewatch();
  struct Impl;
  void reloadIfChanged();
  void save();
  struct Problem;
  void reportSaveProblem(const Problem &problem);
  QString m_fileName;
  std::unique_ptr<Impl> d;
  QFileSystemWatcher *m_watcher = nullptr;
};

// "TRUE"/"YES"/"Y" and "FALSE"/"NO"/"N" (any case); anything else gives the default.
bool parseIniBoolean(const QString &text, bool defaultValue);

// Removes what saves of fileName that were interrupted (the program killed between
// writing and renaming) left beside it: fileName + "." + six random letters or
// digits, as QSaveFile names its temporary file. Only regular files of this user
// are removed; names that read like a word of lower-case letters ("Config.ini.backup")
// are the user's own and stay.
void removeInterruptedSaves(const QString &fileName);
