// Fuzz target of the settings file. Whatever bytes the file holds, reading gives an
// answer (yes/no and number settings as a word list and a small number reader of this
// target say); a write changes the file only on the line of its key (or adds that
// line), leaves a file it cannot understand untouched, and what was written reads back.
//
// Input: the first byte picks the key, the bytes up to the first LF are the value to
// write, the rest is the file.
#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "settingsstore.h"
#include "fuzzcheck.h"

namespace {

const char *const keys[] = {"Port", "Form\\Left", "Application\\Language", "remote\\ADDRESS", "Form\\Top"};

QString fileName() {
  static QTemporaryDir dir;
  return dir.filePath(QStringLiteral("Config.ini"));
}

void writeFile(const QByteArray &bytes) {
  QFile f(fileName());
  const bool ok = f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
  if (!ok) qWarning() << f.fileName() << f.errorString();
  check(ok);
}

QByteArray fileBytes() {
  QFile f(fileName());
  check(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

// What reading gives back for a written value: line ends become blanks (they would
// split the line) and blanks around the value are not part of it.
QString readBack(QString value) {
  value.replace(u'\r', u' ').replace(u'\n', u' ');
  qsizetype b = 0, e = value.size();
  while (b < e && (value[b] == u' ' || value[b] == u'\t')) ++b;
  while (e > b && (value[e - 1] == u' ' || value[e - 1] == u'\t')) --e;
  return value.mid(b, e - b);
}

// The program only writes printable text; a control character would make the file
// no text at all.
QString printable(const QByteArray &bytes) {
  QString value = QString::fromUtf8(bytes);
  value.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F || c.isSurrogate(); });
  return value;
}

// The typed readings are judged only for ASCII text: a few non-ASCII letters have ASCII
// capitals (the long s is an "S"), and how the text library treats them is its own
// business, not the settings file's.
bool isAscii(const QString &s) {
  return std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string withoutBlanks(const QString &text) {
  std::string s = text.toStdString();
  while (!s.empty() && isBlank(s.back())) s.pop_back();
  size_t b = 0;
  while (b < s.size() && isBlank(s[b])) ++b;
  return s.substr(b);
}

// What a yes/no setting reads as, by the list of words the file may hold for it (any
// letter case, blanks around); nullopt for every other text.
std::optional<bool> modelBoolean(const QString &text) {
  static const std::pair<const char *, bool> words[] = {{"TRUE", true},   {"YES", true}, {"Y", true},
                                                        {"FALSE", false}, {"NO", false}, {"N", false}};
  const std::string s = withoutBlanks(text);
  for (const auto &[word, value] : words) {
    const std::string w = word;
    if (s.size() == w.size() &&
        std::equal(s.begin(), s.end(), w.begin(), [](char a, char b) { return (a & ~0x20) == b; }))
      return value;
  }
  return std::nullopt;
}

// What a number setting reads as: blanks, an optional sign, decimal digits, blanks, and
// within the range of int; nullopt for every other text.
std::optional<int> modelInteger(const QString &text) {
  const std::string s = withoutBlanks(text);
  size_t i = 0;
  const bool negative = i < s.size() && s[i] == '-';
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i == s.size()) return std::nullopt;
  long long magnitude = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    magnitude = magnitude * 10 + (s[i] - '0');
    if (magnitude > 2147483648LL) return std::nullopt;
  }
  const long long value = negative ? -magnitude : magnitude;
  if (value > 2147483647LL) return std::nullopt;
  return int(value);
}

// Of two versions of a file, the part of the old one that the new one replaced lies
// within one line.
void checkOneLineChanged(const QByteArray &before, const QByteArray &after) {
  qsizetype head = 0;
  while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
  qsizetype tail = 0;
  while (tail < before.size() - head && tail < after.size() - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
    ++tail;
  check(!before.mid(head, before.size() - head - tail).contains('\n'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 128 * 1024) return 0;
  const QString key = QString::fromLatin1(keys[data[0] % std::size(keys)]);
  const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
  const qsizetype lf = rest.indexOf('\n');
  const QString value = printable(rest.left(lf < 0 ? 0 : qMin<qsizetype>(lf, 200)));
  const QByteArray original = rest.mid(lf + 1);
  writeFile(original);

  {
    SettingsStore store(fileName());
    for (const char *k : keys) {
      const QString key = QString::fromLatin1(k);
      const QString text = store.readString(key);
      if (!isAscii(text)) continue;
      const std::optional<bool> b = modelBoolean(text);
      check(store.readBoolean(key, true) == b.value_or(true) && store.readBoolean(key, false) == b.value_or(false));
      const std::optional<int> n = modelInteger(text);
      check(store.readInteger(key, -7) == n.value_or(-7) && store.readInteger(key, 12345) == n.value_or(12345));
    }
    const bool damaged = store.isDamaged();
    store.writeString(key, value);
    const QByteArray after = fileBytes();
    if (damaged) {
      check(after == original);
      check(store.readString(key) == readBack(value));  // kept for this run
      return 0;
    }
    check(store.saveProblem().isEmpty());
    checkOneLineChanged(original, after);
    store.writeInteger(QStringLiteral("Form\\Width"), 640);
    checkOneLineChanged(after, fileBytes());
  }

  SettingsStore again(fileName());
  check(!again.isDamaged());
  const QString expected = readBack(value);
  check(again.readString(key, QStringLiteral("x")) == expected || (expected.isEmpty() && again.readString(key) == u""));
  check(again.readInteger(QStringLiteral("Form\\Width"), 0) == 640 ||
        key.compare(u"Form\\Width", Qt::CaseInsensitive) == 0);
  return 0;
}
