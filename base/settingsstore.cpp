#include "settingsstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QStringDecoder>

#include "fileidentity.h"
#include "filesave.h"
#include "systemerror.h"

namespace {
const char kDefaultSection[] = "Application";
const QByteArray kByteOrderMark("\xEF\xBB\xBF");
// A settings file of the program holds a few lines; anything this large is not one.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

std::pair<QByteArray, QByteArray> splitPath(const QString &path) {
  QString p = path;
  p.replace(u'/', u'\\');
  const qsizetype at = p.lastIndexOf(u'\\');
  if (at < 0) return {kDefaultSection, p.toUtf8()};
  QString section = p.left(at);
  if (section.isEmpty()) section = QString::fromLatin1(kDefaultSection);
  return {section.toUtf8(), p.mid(at + 1).toUtf8()};
}

// Text is what an editor writes: UTF-8 without control characters other than tab and
// the line ends. Anything else is a damaged or foreign file that we must not rewrite.
bool isText(QByteArrayView bytes) {
  for (const char c : bytes) {
    const auto u = uchar(c);
    if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F) return false;
  }
  return bytes.isValidUtf8();
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The bytes of a line without its line end, with the blanks around them left out.
struct Span {
  qsizetype begin = 0;
  qsizetype end = 0;
};

Span trimmed(const QByteArray &text, Span s) {
  while (s.begin < s.end && isBlank(text.at(s.begin))) ++s.begin;
  while (s.end > s.begin && isBlank(text.at(s.end - 1))) --s.end;
  return s;
}

QByteArrayView view(const QByteArray &text, Span s) { return QByteArrayView(text).sliced(s.begin, s.end - s.begin); }

// Where a key is, or where it would go, in the file's text.
struct KeyPlace {
  Span value{-1, -1};               // the value of the first line holding the key
  qsizetype insertAt = -1;          // after the last non-blank line of the section's first block
  bool insertNeedsLineEnd = false;  // that line is the last of the file and has no line end
};

KeyPlace findKey(const QByteArray &text, qsizetype start, QByteArrayView section, QByteArrayView key) {
  KeyPlace place;
  bool inSection = false;
  bool sectionBlockSeen = false;
  bool inFirstBlock = false;
  for (qsizetype pos = start; pos < text.size();) {
    qsizetype next = text.indexOf('\n', pos);
    const bool hasLineEnd = next >= 0;
    next = hasLineEnd ? next + 1 : text.size();
    qsizetype end = hasLineEnd ? next - 1 : next;
    if (end > pos && text.at(end - 1) == '\r') --end;
    const Span line = trimmed(text, {pos, end});
    const QByteArrayView content = view(text, line);
    if (content.startsWith('[') && content.contains(']')) {
      const QByteArrayView name = content.sliced(1, content.indexOf(']') - 1).trimmed();
      inSection = name.compare(section, Qt::CaseInsensitive) == 0;
      inFirstBlock = inSection && !sectionBlockSeen;
      sectionBlockSeen = sectionBlockSeen || inSection;
    } else if (inSection && place.value.begin < 0 && !content.startsWith(';') && !content.startsWith('#')) {
      const qsizetype equals = content.indexOf('=');
      if (equals >= 0 && content.first(equals).trimmed().compare(key, Qt::CaseInsensitive) == 0)
        place.value = trimmed(text, {line.begin + equals + 1, line.end});
    }
    if (inFirstBlock && !content.isEmpty()) {
      place.insertAt = next;
      place.insertNeedsLineEnd = !hasLineEnd;
    }
    pos = next;
  }
  return place;
}

QByteArray lineEndOf(const QByteArray &text) {
  const qsizetype at = text.indexOf('\n');
  return at > 0 && text.at(at - 1) == '\r' ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
}

// The line end that closes the file's last line: a line that ends in a lone "\r"
// (read as a line end already) gets only the "\n", as a second "\r" would become
// part of its value.
QByteArray lastLineEnd(const QByteArray &text, const QByteArray &eol) {
  return text.endsWith('\r') ? QByteArrayLiteral("\n") : eol;
}

void setValue(QByteArray &text, qsizetype start, QByteArrayView section, QByteArrayView key, QByteArray value) {
  // A line end inside a value would split the line and change the file's meaning.
  value.replace('\r', ' ').replace('\n', ' ');
  const KeyPlace place = findKey(text, start, section, key);
  if (place.value.begin >= 0) {
    text.replace(place.value.begin, place.value.end - place.value.begin, value);
    return;
  }
  const QByteArray eol = lineEndOf(text);
  const QByteArray entry = key.toByteArray() + '=' + value;
  if (place.insertAt >= 0) {
    text.insert(place.insertAt, place.insertNeedsLineEnd ? lastLineEnd(text, eol) + entry : entry + eol);
    return;
  }
  if (text.size() > start && !text.endsWith('\n')) text += lastLineEnd(text, eol);
  if (text.size() > start) text += eol;  // a blank line before the new section, as between the others
  text += '[' + section.toByteArray() + ']' + eol + entry + eol;
}

}  // namespace

// Why the file cannot be used or saved; the sentence is made when it is shown, so
// that it follows a change of the language.
struct SettingsStore::Problem {
  enum Kind { None, NotRegular, Unreadable, TooLarge, NotText, Unwritable } kind = None;
  QString detail;  // the system's reason
  bool operator==(const Problem &o) const { return kind == o.kind && detail == o.detail; }
};

struct SettingsStore::Impl {
  QByteArray text;  // the file's bytes as loaded or last saved
  FileIdentity loaded;
  bool loadedOnce = false;
  bool damaged = false;
  Problem loadProblem;  // why the file on disk cannot be used
  Problem saveProblem;  // why the last write was not saved

  qsizetype contentStart() const { return text.startsWith(kByteOrderMark) ? kByteOrderMark.size() : 0; }
  void refuse(Problem::Kind kind, const QString &detail = {}) {
    text.clear();
    damaged = true;
    loadProblem = {kind, detail};
  }
};

SettingsStore::SettingsStore(QString fileName, QObject *parent)
    : QObject(parent), m_fileName(std::move(fileName)), d(std::make_unique<Impl>()) {}
SettingsStore::~SettingsStore() = default;

// A store read once (at start-up, or in a test) sets up no watch: the watch begins with
// the first listener.
void SettingsStore::connectNotify(const QMetaMethod &signal) {
  if (signal == QMetaMethod::fromSignal(&SettingsStore::changed)) watchFile();
}

void SettingsStore::watchFile() {
  if (m_watcher || m_fileName.isEmpty()) return;
  // An atomic save replaces the file, so the folder is watched as well as the file.
  m_watcher = new QFileSystemWatcher(this);
  rewatch();
  connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
    rewatch();
    emit changed();
  });
  connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] {
    rewatch();
    emit changed();
  });
}

// The folder or the file may appear only later; a replaced file drops out of the watch.
void SettingsStore::rewatch() {
  const QString folder = QFileInfo(m_fileName).absolutePath();
  if (m_watcher->directories().isEmpty() && QFileInfo::exists(folder)) m_watcher->addPath(folder);
  if (m_watcher->files().isEmpty() && QFileInfo::exists(m_fileName)) m_watcher->addPath(m_fileName);
}

QString SettingsStore::saveProblem() const {
  const QString detail = localizedSystemText(d->saveProblem.detail);
  switch (d->saveProblem.kind) {
    case Problem::None:
      return {};
    case Problem::NotRegular:
      return tr("%1 is not a regular file.").arg(m_fileName);
    case Problem::Unreadable:
      return tr("%1 cannot be read (%2).").arg(m_fileName, detail);
    case Problem::TooLarge:
      return tr("%1 is too large for a settings file.").arg(m_fileName);
    case Problem::NotText:
      return tr("%1 is not a text file.").arg(m_fileName);
    case Problem::Unwritable:
      return tr("%1 cannot be written (%2).").arg(m_fileName, detail);
  }
  return {};
}

void SettingsStore::reloadIfChanged() {
  const FileIdentity now = identityOf(m_fileName);
  if (d->loadedOnce && now == d->loaded) return;
  d->loadedOnce = true;
  d->loaded = now;
  d->text.clear();
  d->damaged = false;
  d->loadProblem = {};
  if (!now.exists) return;
  // Only a regular file is read: a FIFO would block the start, a device never ends.
  // The check is repeated on the open file, which cannot be swapped any more.
  if (!now.regular) return d->refuse(Problem::NotRegular);
  QFile file;
  QString error;
  switch (openRegularFile(m_fileName, file, &error)) {
    case RegularOpen::Opened:
      break;
    case RegularOpen::NotRegular:
      return d->refuse(Problem::NotRegular);
    case RegularOpen::Failed:
      return d->refuse(Problem::Unreadable, error);
  }
  const QByteArray data = file.read(kMaxFileSize + 1);
  if (file.error() != QFileDevice::NoError) return d->refuse(Problem::Unreadable, file.errorString());
  if (data.size() > kMaxFileSize) return d->refuse(Problem::TooLarge);
  const QByteArrayView body = data.startsWith(kByteOrderMark) ? QByteArrayView(data).sliced(3) : QByteArrayView(data);
  if (!isText(body)) return d->refuse(Problem::NotText);
  d->text = data;
}

void SettingsStore::reportSaveProblem(const Problem &problem) {
  if (problem == d->saveProblem) return;
  d->saveProblem = problem;
  // One language per line: the reason is said in the user's language, so is the rest.
  if (problem.kind != Problem::None) qWarning("%s", qPrintable(tr("Settings are not saved: %1").arg(saveProblem())));
  emit saveProblemChanged();
}

void SettingsStore::save() {
  if (d->damaged) return reportSaveProblem(d->loadProblem);
  QDir().mkpath(QFileInfo(m_fileName).absolutePath());
  const QString error = saveFileWhole(m_fileName, d->text);
  if (!error.isEmpty()) return reportSaveProblem({Problem::Unwritable, error});
  d->loaded = identityOf(m_fileName);
  reportSaveProblem({});
}

QString SettingsStore::readString(const QString &path, const QString &defaultValue) {
  reloadIfChanged();
  const auto [section, key] = splitPath(path);
  const KeyPlace place = findKey(d->text, d->contentStart(), section, key);
  if (place.value.begin < 0) return defaultValue;
  // QString::fromUtf8() would drop a U+FEFF opening the value as if it marked the byte
  // order; inside the file it is part of the value.
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
  return decoder(view(d->text, place.value));
}

void SettingsStore::writeString(const QString &path, const QString &value) {
  reloadIfChanged();
  const auto [section, key] = splitPath(path);
  const QByteArray before = d->text;
  setValue(d->text, d->contentStart(), section, key, value.toUtf8());
  // The file already says so: nothing is written (the start writes the language every
  // time). After a failed save the file says something else, and the write is tried again.
  if (d->text == before && d->loaded.exists && !d->damaged && d->saveProblem.kind == Problem::None) return;
  save();
}

bool parseIniBoolean(const QString &text, bool defaultValue) {
  const QString t = text.trimmed().toUpper();
  if (t == u"TRUE" || t == u"YES" || t == u"Y") return true;
  if (t == u"FALSE" || t == u"NO" || t == u"N") return false;
  return defaultValue;
}

bool SettingsStore::readBoolean(const QString &path, bool defaultValue) {
  return parseIniBoolean(readString(path), defaultValue);
}

void SettingsStore::writeBoolean(const QString &path, bool value) {
  writeString(path, value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
}

int SettingsStore::readInteger(const QString &path, int defaultValue) {
  bool ok = false;
  const int value = readString(path).trimmed().toInt(&ok);
  return ok ? value : defaultValue;
}

void SettingsStore::writeInteger(const QString &path, int value) { writeString(path, QString::number(value)); }

bool SettingsStore::isDamaged() {
  reloadIfChanged();
  return d->damaged;
}

void removeInterruptedSaves(const QString &fileName) {
  const QFileInfo settings(fileName);
  static const QRegularExpression leftover(QStringLiteral("^[A-Za-z0-9]{6}$"));
  static const QRegularExpression word(QStringLiteral("^[a-z]{6}$"));
  QDir folder = settings.absoluteDir();
  const QStringList names = folder.entryList({settings.fileName() + QStringLiteral(".??????")},
                                             QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
  for (const QString &name : names) {
    const QString tail = name.mid(settings.fileName().size() + 1);
    if (!leftover.match(tail).hasMatch() || word.match(tail).hasMatch()) continue;
    removeOwnRegularFile(folder.filePath(name));
  }
}
