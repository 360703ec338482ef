/*
 * Keeps an INI file in a SimpleIni document that every Read and Write first loads again if the
 * file's stat identity changed; every Write then saves the whole document at once. A file that
 * cannot be opened, read or parsed, or that holds a NUL byte, marks the store damaged: reads give
 * defaults and saves write nothing.
 */
#include "app/settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
// Debian's libsimpleini is built on ICU; the narrow UTF-8 store must match it.
#define SI_CONVERT_ICU
#include <SimpleIni.h>
#include <sys/stat.h>

namespace {
const char kDefaultSection[] = "Application";

// Device, inode, size and the modification time down to the nanosecond must all match, so an edit
// of equal size within the same second still counts as a change.
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const FileIdentity &o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileIdentity identityOf(const QString &fileName) {
  FileIdentity id;
  struct stat st {};
  if (::stat(QFile::encodeName(fileName).constData(), &st) == 0) {
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.mtime = st.st_mtim;
  }
  return id;
}

// Both '/' and '\' separate, and the last one splits: "Form\Left" gives ("Form","Left"), "A/B/C"
// gives ("A\B","C"), and "Left" or "\Left" gives ("Application","Left").
std::pair<std::string, std::string> splitPath(const QString &path) {
  QString p = path;
  p.replace(u'/', u'\\');
  const qsizetype at = p.lastIndexOf(u'\\');
  if (at < 0)
    return {kDefaultSection, p.toStdString()};
  QString section = p.left(at);
  if (section.isEmpty())
    section = QString::fromLatin1(kDefaultSection);
  return {section.toStdString(), p.mid(at + 1).toStdString()};
}
}  // namespace

struct SettingsStore::Impl {
  // UTF-8 mode, no repeated keys and no multi-line values; lines that hold only a key are accepted
  // on loading.
  CSimpleIniA ini{true, false, false};
  FileIdentity loaded;
  bool loadedOnce = false;
  bool damaged = false;
  Impl() { ini.SetAllowKeyOnly(true); }
};

SettingsStore::SettingsStore(QString fileName) : fileName_(std::move(fileName)), d(std::make_unique<Impl>()) {}
SettingsStore::~SettingsStore() = default;

void SettingsStore::reloadIfChanged() {
  const FileIdentity now = identityOf(fileName_);
  if (d->loadedOnce && now == d->loaded)
    return;
  d->loadedOnce = true;
  d->loaded = now;
  d->ini.Reset();
  d->damaged = false;
  // A missing file leaves an empty document that is not damaged, so the first write creates the
  // file.
  if (!now.exists)
    return;
  QFile file(fileName_);
  if (!file.open(QIODevice::ReadOnly)) {
    d->damaged = true;
    return;
  }
  const QByteArray data = file.readAll();
  // On any failure the partly parsed data is dropped so that every read gives its default.
  if (file.error() != QFileDevice::NoError || data.contains('\0') ||
      d->ini.LoadData(data.constData(), size_t(data.size())) < 0) {
    d->ini.Reset();
    d->damaged = true;
  }
}

void SettingsStore::save() {
  // A write now would replace the unreadable file with only the keys set during this run.
  if (d->damaged) {
    qWarning("Settings file %s cannot be read; the change is kept for this run only.",
             qPrintable(fileName_));
    return;
  }
  std::string text;
  if (d->ini.Save(text) < 0)
    return;
  QDir().mkpath(QFileInfo(fileName_).absolutePath());
  // QSaveFile puts the new text in place only on commit, so a failed write leaves the old file
  // whole.
  QSaveFile file(fileName_);
  if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
      !file.commit()) {
    qWarning("Settings file %s could not be written: %s", qPrintable(fileName_), qPrintable(file.errorString()));
    return;
  }
  // Recording the identity of this write keeps the next call from loading it again.
  d->loaded = identityOf(fileName_);
}

QString SettingsStore::ReadString(const QString &path, const QString &defaultValue) {
  reloadIfChanged();
  const auto [section, key] = splitPath(path);
  const char *value = d->ini.GetValue(section.c_str(), key.c_str(), nullptr);
  return value ? QString::fromUtf8(value) : defaultValue;
}

void SettingsStore::WriteString(const QString &path, const QString &value) {
  // Loading first merges this write into any edit made on disk instead of overwriting that edit.
  reloadIfChanged();
  const auto [section, key] = splitPath(path);
  d->ini.SetValue(section.c_str(), key.c_str(), value.toUtf8().constData());
  save();
}

bool parseIniBoolean(const QString &text, bool defaultValue) {
  const QString t = text.trimmed().toUpper();
  if (t == u"TRUE" || t == u"YES" || t == u"Y")
    return true;
  if (t == u"FALSE" || t == u"NO" || t == u"N")
    return false;
  return defaultValue;
}

bool SettingsStore::ReadBoolean(const QString &path, bool defaultValue) {
  return parseIniBoolean(ReadString(path), defaultValue);
}

void SettingsStore::WriteBoolean(const QString &path, bool value) {
  WriteString(path, value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
}

int SettingsStore::ReadInteger(const QString &path, int defaultValue) {
  bool ok = false;
  // " 42 " gives 42, while "4x" or an empty value gives the default.
  const int value = ReadString(path).trimmed().toInt(&ok);
  return ok ? value : defaultValue;
}

void SettingsStore::WriteInteger(const QString &path, int value) { WriteString(path, QString::number(value)); }

bool SettingsStore::isDamaged() {
  reloadIfChanged();
  return d->damaged;
}
