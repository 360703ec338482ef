#pragma once
// The per-user settings file (Config.ini). Keys given without a section go to
// "Application"; a path such as "Form\Left" names section "Form", key "Left".
//
// Every write is saved at once and atomically, and before every read and every
// write the file is loaded again when it changed on disk, so an edit made by hand
// while the program runs is seen and never overwritten by a stale copy. Comments,
// unknown keys and lines the program does not understand survive a write.
// A file that cannot be read, or that is not text, reads as defaults and is left
// untouched: the program never replaces it by less than it held.

#include <QString>
#include <memory>

class SettingsStore {
 public:
  explicit SettingsStore(QString fileName);
  ~SettingsStore();
  SettingsStore(const SettingsStore &) = delete;
  SettingsStore &operator=(const SettingsStore &) = delete;

  QString fileName() const { return fileName_; }

  QString ReadString(const QString &path, const QString &defaultValue = {});
  void WriteString(const QString &path, const QString &value);
  bool ReadBoolean(const QString &path, bool defaultValue);
  void WriteBoolean(const QString &path, bool value);
  int ReadInteger(const QString &path, int defaultValue);
  void WriteInteger(const QString &path, int value);

  // True while the file on disk could not be understood; writes then stay in memory.
  bool isDamaged();

 private:
  struct Impl;
  void reloadIfChanged();
  void save();
  QString fileName_;
  std::unique_ptr<Impl> d;
};

// "TRUE"/"YES"/"Y" and "FALSE"/"NO"/"N" (any case); anything else gives the default.
bool parseIniBoolean(const QString &text, bool defaultValue);
