#include "firmware/imageselection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace {

// "Zuvanto for EasyWave V" is 22 characters; the major digit follows, then a dot, the
// two minor digits, a dot and the extension.
constexpr int kMajorAt = 22;
constexpr int kMinorAt = 24;

int digitValue(QChar c) { return (c >= u'0' && c <= u'9') ? c.unicode() - u'0' : -1; }

QString baseName(const QString &path) {
  const int slash = path.lastIndexOf(u'/');
  return slash < 0 ? path : path.mid(slash + 1);
}

}  // namespace

namespace {
// The pattern of literal text. Qt writes a NUL as "\0", which the pattern would read
// together with digits after it as one octal number.
QString literalPattern(const QString &text) {
  QStringList pieces = text.split(QChar(0));
  for (QString &piece : pieces) piece = QRegularExpression::escape(piece);
  return pieces.join(QStringLiteral("\\x{0}"));
}
}  // namespace

bool fileNameMatchesMask(const QString &fileName, const QString &mask) {
  // Built by hand rather than with Qt's wildcard conversion: that one also gives "["
  // a meaning, while the firmware folder's masks treat every other character literally.
  // Literal runs are escaped whole: escaping character by character would put a
  // backslash between the two halves of a character outside the BMP.
  QString re;
  re.reserve(mask.size() * 2 + 4);
  qsizetype literal = 0;
  for (qsizetype i = 0; i <= mask.size(); ++i) {
    const QChar c = i < mask.size() ? mask.at(i) : QChar();
    if (i < mask.size() && c != u'*' && c != u'?') continue;
    re += literalPattern(mask.mid(literal, i - literal));
    literal = i + 1;
    if (c == u'*' && !re.endsWith(QStringLiteral(".*")))  // a run of stars is one: fewer ways to backtrack
      re += QStringLiteral(".*");
    else if (c == u'?')
      re += u'.';
  }
  const QRegularExpression rx(QRegularExpression::anchoredPattern(re),
                              QRegularExpression::CaseInsensitiveOption |
                                  QRegularExpression::DotMatchesEverythingOption);
  return rx.match(fileName).hasMatch();
}

std::optional<ImageVersion> imageVersionFromName(const QString &fileName) {
  const QString name = baseName(fileName);
  if (!fileNameMatchesMask(name, QString::fromLatin1(kImageNamePattern))) return std::nullopt;
  const int major = digitValue(name.at(kMajorAt));
  const int minorHigh = digitValue(name.at(kMinorAt));
  const int minorLow = digitValue(name.at(kMinorAt + 1));
  if (major < 0 || minorHigh < 0 || minorLow < 0) return std::nullopt;
  return ImageVersion{major, minorHigh * 10 + minorLow};
}

bool imageReadable(const QString &path) {
  if (!QFileInfo(path).isFile()) return false;
  // Opened rather than judged by its permission bits: only the open tells what this
  // process, with its effective user, may read.
  QFile file(path);
  return file.open(QIODevice::ReadOnly);
}

bool listFileNames(const QString &path, const QString &mask, QStringList &fileList) {
  fileList.clear();
  if (path.isEmpty()) return false;  // never the current folder by accident
  const QDir dir(path);
  // Hidden entries count like any other; symbolic links count when they lead to a file.
  const QFileInfoList entries =
      dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
  for (const QFileInfo &entry : entries) {
    // An image the flasher cannot read (a link leading nowhere, a file the user may
    // not read) would only fail after the box has left for its bootloader.
    if (fileNameMatchesMask(entry.fileName(), mask) && imageReadable(entry.filePath()))
      fileList.append(entry.fileName());
  }
  std::sort(fileList.begin(), fileList.end(), [](const QString &a, const QString &b) {
    const int folded = QString::compare(a, b, Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
  });
  return !fileList.isEmpty();
}

int findNewUpdate(const QStringList &files, int boxMajor, int boxMinor) {
  const ImageVersion box{boxMajor, boxMinor};
  int best = -1;
  ImageVersion bestVersion;
  for (int i = 0; i < files.size(); ++i) {
    const std::optional<ImageVersion> v = imageVersionFromName(files.at(i));
    if (!v || *v <= box) continue;
    if (best < 0 || *v > bestVersion) {
      best = i;
      bestVersion = *v;
    }
  }
  return best;
}

QString eepromFileFor(const QString &imagePath) {
  if (imagePath.isEmpty()) return {};
  const int slash = imagePath.lastIndexOf(u'/');
  const int dot = imagePath.lastIndexOf(u'.');
  const QString stem = dot > slash ? imagePath.left(dot) : imagePath;
  return stem + QStringLiteral(".eep");
}

QString existingEepromFile(const QString &imagePath) {
  const QString exact = eepromFileFor(imagePath);
  if (exact.isEmpty()) return {};
  if (QFileInfo(exact).isFile()) return exact;
  const QFileInfo wanted(exact);
  const QDir dir = wanted.dir();
  const QString stem = wanted.completeBaseName();
  const QStringList candidates = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  for (const QString &name : candidates) {
    if (name.size() == stem.size() + 4 && name.startsWith(stem, Qt::CaseSensitive) &&
        name.endsWith(QStringLiteral(".eep"), Qt::CaseInsensitive))
      return dir.filePath(name);
  }
  return {};
}

bool firmwareUpdateOffered(bool flashExplicit, bool portOpen,
                           const std::function<int()> &findNewUpdate, int versionMajor) {
  const bool wanted = (flashExplicit && portOpen) || (findNewUpdate && findNewUpdate() >= 0);
  return wanted && versionMajor >= 0;
}

bool firmwareUpdateOfferedAfterHandshake(bool flashExplicit,
                                         const std::function<int()> &findNewUpdate,
                                         bool portOpen, int versionMajor) {
  const bool wanted = flashExplicit || (findNewUpdate && findNewUpdate() >= 0);
  return wanted && portOpen && versionMajor >= 0;
}
