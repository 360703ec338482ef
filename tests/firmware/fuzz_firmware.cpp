// Fuzz target of the texts the firmware update reads: image file names (their version,
// the name mask, the EEPROM file), the image's Intel HEX content, the flasher's
// "--version" output and its run output, and the terminal's bytes decoded into that
// output.
//
// Input: the first byte picks where the terminal's bytes are split into pieces; the
// rest is read as file name, mask and flasher output (split at the first two LFs)
// and, whole, as terminal bytes.
#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "flasher.h"
#include "imagecheck.h"
#include "fuzzcheck.h"
#include "imageselection.h"
#include "ptyrunner.h"

namespace {

bool isAscii(const QString &s) {
  for (const QChar c : s)
    if (c.unicode() > 0x7F) return false;
  return true;
}

// A wildcard matcher for ASCII text, built another way than the program's so that it
// can hold the program's answers against: after each name character, matched[j] says
// whether the name so far matches the mask's first j characters.
bool wildcard(QStringView name, QStringView mask) {
  const qsizetype m = mask.size();
  std::vector<bool> matched(size_t(m) + 1, false);
  matched[0] = true;
  for (qsizetype j = 1; j <= m && mask[j - 1] == u'*'; ++j) matched[size_t(j)] = true;
  for (const QChar c : name) {
    std::vector<bool> next(size_t(m) + 1, false);
    for (qsizetype j = 1; j <= m; ++j) {
      const QChar k = mask[j - 1];
      if (k == u'*')
        next[size_t(j)] = next[size_t(j - 1)] || matched[size_t(j)];
      else
        next[size_t(j)] = matched[size_t(j - 1)] && (k == u'?' || k.toLower() == c.toLower());
    }
    matched = std::move(next);
  }
  return matched[size_t(m)];
}

void checkImageName(const QString &path) {
  const auto version = imageVersionFromName(path);
  const QString name = path.mid(path.lastIndexOf(u'/') + 1);
  static const QRegularExpression image(QStringLiteral("^Zuvanto for EasyWave V1\\.[0-9]{2}\\.hex$"),
                                        QRegularExpression::CaseInsensitiveOption);
  const auto m = image.match(name);
  if (isAscii(name)) check(bool(version) == m.hasMatch());
  if (version) {
    check(fileNameMatchesMask(name, QString::fromLatin1(kImageNamePattern)));
    check(version->major == name.mid(22, 1).toInt() && version->minor == name.mid(24, 2).toInt());
  }

  const QString eeprom = eepromFileFor(path);
  check(eeprom.isEmpty() == path.isEmpty());
  if (!path.isEmpty()) {
    // Same folder, same name up to the extension.
    check(eeprom.endsWith(u".eep"));
    const QString stem = eeprom.chopped(4);
    check(path.startsWith(stem));
    check(!path.mid(stem.size()).contains(u'/'));
    check(path.size() == stem.size() || path.at(stem.size()) == u'.');
  }
}

void checkMask(const QString &name, const QString &mask) {
  const bool matches = fileNameMatchesMask(name, mask);
  if (isAscii(name) && isAscii(mask)) check(matches == wildcard(name, mask));
  check(fileNameMatchesMask(name, name));
  check(fileNameMatchesMask(name, QStringLiteral("*")));
}

struct ModelVersion {
  bool known = false;
  int major = 0, minor = 0, patch = 0;
};

bool isBlank(QChar c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool isDigit(const QString &s, qsizetype i) { return i < s.size() && s[i] >= u'0' && s[i] <= u'9'; }

// The digits from at on: their value, or -1 when there are none or more than four.
int numberAt(const QString &s, qsizetype &at) {
  const qsizetype from = at;
  while (isDigit(s, at)) ++at;
  return at == from || at - from > 4 ? -1 : s.mid(from, at - from).toInt();
}

// The version as dfu-programmer prints it: its name as a word of its own (at the start
// of the text or of a line, or after a blank), blanks, then MAJOR.MINOR or
// MAJOR.MINOR.PATCH of one to four digits each, followed by no further digit or
// ".digit". The first such name that is followed by a version counts.
ModelVersion modelFlasherVersion(const QString &text) {
  static const QString name = QStringLiteral("dfu-programmer");
  for (qsizetype at = text.indexOf(name); at >= 0; at = text.indexOf(name, at + 1)) {
    if (at > 0 && !isBlank(text[at - 1])) continue;
    qsizetype i = at + name.size();
    const qsizetype blanks = i;
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i == blanks) continue;
    ModelVersion v{true};
    v.major = numberAt(text, i);
    if (v.major < 0 || i >= text.size() || text[i] != u'.') continue;
    ++i;
    v.minor = numberAt(text, i);
    if (v.minor < 0) continue;
    if (i + 1 < text.size() && text[i] == u'.' && isDigit(text, i + 1)) {
      ++i;
      v.patch = numberAt(text, i);
      if (v.patch < 0 || (i + 1 < text.size() && text[i] == u'.' && isDigit(text, i + 1))) continue;
    }
    return v;
  }
  return {};
}

void checkFlasherOutput(const QString &text) {
  const FlasherVersion v = parseFlasherVersion(text);
  const ModelVersion model = modelFlasherVersion(text);
  check(v.text == text && v.known == model.known);
  if (v.known) {
    check(v.major == model.major && v.minor == model.minor && v.patch == model.patch);
    // 0.7.2 is the first flasher that writes the whole application flash; the parts,
    // each at most four digits, as one number with four digits a part.
    const long long number = v.major * 100000000LL + v.minor * 10000LL + v.patch;
    check(flasherVersionSufficient(v) == (number >= 70002LL));
  } else {
    check(!flasherVersionSufficient(v) && !flasherProblem(v).isEmpty());
  }
}

// A run succeeded exactly when the flasher printed its closing word " Success", looked
// for here in the bytes it printed (for valid UTF-8, where bytes and text agree).
void checkFlasherRun(const QByteArray &bytes) {
  if (!bytes.isValidUtf8()) return;
  const std::string_view printed(bytes.constData(), size_t(bytes.size()));
  check(flasherRunSucceeded(QString::fromUtf8(bytes)) == (printed.find(" Success") != std::string_view::npos));
}

// Terminal bytes decoded in pieces give the same text as decoded at once.
void checkTerminalText(const QByteArray &bytes, uint8_t cuts) {
  PtyTextDecoder whole;
  const QString all = whole.decode(bytes, true);
  PtyTextDecoder pieces;
  QString joined;
  qsizetype at = 0;
  for (int step = 1; at < bytes.size(); ++step) {
    const qsizetype len = qMax<qsizetype>(1, (cuts >> (step % 8)) % 7 + step % 3);
    joined += pieces.decode(bytes.mid(at, len), false);
    at += len;
  }
  joined += pieces.decode(QByteArray(), true);
  check(joined == all);
  check(!all.contains(QStringLiteral("\r\n")));
  check(all.count(u'\n') == bytes.count('\n'));
  if (!bytes.contains('\r') && bytes.isValidUtf8()) check(all == QString::fromUtf8(bytes));
}

// The image check: every outcome has its text, a problem names a line of the content,
// a sound image has an end record, and a flash that is too small changes nothing but
// the addresses it refuses.
void checkImageContent(const QByteArray &bytes) {
  const ImageCheck large = checkIntelHexContent(bytes, kTargetFlashBytes, QStringLiteral("image.hex"));
  const ImageCheck small = checkIntelHexContent(bytes, 16, QStringLiteral("image.hex"));
  for (const ImageCheck &c : {large, small}) {
    check(c.ok() == c.text.isEmpty());
    check(c.line >= 0 && c.line <= bytes.count('\n') + 1);
    if (c.ok()) check(bytes.toUpper().contains(":00000001FF"));
  }
  if (small.problem != ImageCheck::Problem::OutsideFlash)
    check(small.problem == large.problem && small.line == large.line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
  const QList<QByteArray> parts = bytes.split('\n');
  const QString name = QString::fromUtf8(parts.value(0));
  const QString mask = QString::fromUtf8(parts.value(1)).left(64);
  checkImageName(name);
  checkMask(name.left(256), mask);
  checkMask(QString::fromLatin1(kImageNamePattern), mask);
  checkFlasherOutput(QString::fromUtf8(bytes));
  checkFlasherRun(bytes);
  checkImageContent(bytes);
  checkTerminalText(bytes, data[0]);
  return 0;
}
