#include "imageselection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// Code points rather than UTF-16 units, so that "?" takes a character outside the BMP
// whole; case-folded, so that comparing them ignores case.
QList<char32_t> foldedCodePoints(const QString &text) {
  QList<char32_t> points;
  points.reserve(text.size());
  for (const char32_t c : text.toUcs4()) points.append(QChar::toCaseFolded(c));
  return points;
}

}  // namespace

// Matched directly rather than through a regular expression: a mask of many stars
// between repeated characters made the expression backtrack until its match limit
// ended the search without a match, and Qt's wildcard conversion would also give "["
// a meaning. Here a mismatch only hands one more character to the last star, so the
// work stays within name length times mask length.
bool fileNameMatchesMask(const QString &fileName, const QString &mask) {
  const QList<char32_t> name = foldedCodePoints(fileName);
  const QList<char32_t> pattern = foldedCodePoints(mask);
  qsizetype n = 0, m = 0;
  qsizetype lastStar = -1, nameAtStar = 0;
  while (n < name.size()) {
    if (m < pattern.size() && pattern[m] == U'*') {
      lastStar = m++;
      nameAtStar = n;
    } else if (m < pattern.size() && (pattern[m] == U'?' || pattern[m] == name[n])) {
      ++m;
      ++n;
    } else if (lastStar >= 0) {
      m = lastStar + 1;
      n = ++nameAtStar;
    } else {
      return false;
    }
  }
  while (m < pattern.size() && pattern[m] == U'*') ++m;
  return m == pattern.size();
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

QStringList listFileNames(const QString &path, const QString &mask) {
  QStringList fileList;
  if (path.isEmpty()) return fileList;  // never the current folder by accident
  const QDir dir(path);
  // Hidden entries count like any other; symbolic links count when they lead to a file.
  const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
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
  return fileList;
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

bool firmwareUpdateOffered(bool flashExplicit, bool portOpen, const std::function<int()> &findNewUpdate,
                           int versionMajor) {
  const bool wanted = (flashExplicit && portOpen) || (findNewUpdate && findNewUpdate() >= 0);
  return wanted && versionMajor >= 0;
}

bool firmwareUpdateOfferedAfterHandshake(bool flashExplicit, const std::function<int()> &findNewUpdate, bool portOpen,
                                         int versionMajor) {
  const bool wanted = flashExplicit || findNewUpdate() >= 0;
  return wanted && portOpen && versionMajor >= 0;
}
