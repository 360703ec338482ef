#include "simbus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace SimBus {

QString boxDevicePath(const QString &instance) {
  return QStringLiteral("\\\\?\\USB#VID_2C4E&PID_7D31#%1#%2").arg(instance, QLatin1String(kInterfaceGuid));
}

QString bootloaderDevicePath(const QString &instance) {
  return QStringLiteral("\\\\?\\USB#VID_03EB&PID_2FE4#%1#%2").arg(instance, QLatin1String(kInterfaceGuid));
}

bool isValidInstance(const QString &instance) {
  static const QRegularExpression ok(QStringLiteral("^[A-Za-z0-9_&-][A-Za-z0-9_&.-]{0,63}$"));
  return ok.match(instance).hasMatch();
}

QString boxFile(const QString &busDir, const QString &instance) {
  return QDir(busDir).filePath(instance + QStringLiteral(".box"));
}

QString bootloaderFile(const QString &busDir, const QString &instance) {
  return QDir(busDir).filePath(instance + QStringLiteral(".dfu"));
}

static QString companion(const QString &bootloaderFilePath, const char *suffix) {
  const QFileInfo fi(bootloaderFilePath);
  return fi.dir().filePath(QLatin1Char('.') + fi.fileName() + QLatin1String(suffix));
}

QString memoryFile(const QString &bootloaderFilePath) { return companion(bootloaderFilePath, ".memory"); }
QString launchFile(const QString &bootloaderFilePath) { return companion(bootloaderFilePath, ".launch"); }

QStringList bootloaderFiles(const QString &busDir) {
  QStringList found;
  if (busDir.isEmpty()) return found;
  const QDir dir(busDir);
  const QStringList names = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString &name : names) {
    if (name.startsWith(QLatin1Char('.'))) continue;
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::ReadOnly)) continue;  // vanished meanwhile: not a device any more
    const QByteArray first = f.readLine(4096);
    if (first.contains("VID_03EB&PID_2FE4")) found << dir.filePath(name);
  }
  return found;
}

bool writeFileAtomically(const QString &path, const QByteArray &content, QString *error) {
  const QFileInfo fi(path);
  const QString tmp = fi.dir().filePath(QStringLiteral(".%1.%2.tmp").arg(fi.fileName()).arg(::getpid()));
  QFile f(tmp);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size() || !f.flush()) {
    if (error) *error = QStringLiteral("cannot write %1: %2").arg(tmp, f.errorString());
    f.close();
    QFile::remove(tmp);
    return false;
  }
  f.close();
  // rename(2) replaces an existing target in one step, which QFile::rename does not.
  if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) != 0) {
    if (error)
      *error = QStringLiteral("cannot rename %1 to %2: %3").arg(tmp, path, QString::fromLocal8Bit(strerror(errno)));
    QFile::remove(tmp);
    return false;
  }
  return true;
}

bool appendLineAtomically(const QString &path, const QByteArray &line, QString *error) {
  QByteArray content;
  QFile f(path);
  if (f.open(QIODevice::ReadOnly)) content = f.readAll();
  if (!content.isEmpty() && !content.endsWith('\n')) content += '\n';
  content += line;
  content += '\n';
  return writeFileAtomically(path, content, error);
}

QByteArray versionDigitsFromImageName(const QString &fileName) {
  static const QRegularExpression re(QStringLiteral("V(\\d{1,3})\\.(\\d{1,3})"));
  const QString name = QFileInfo(fileName).fileName();
  QRegularExpressionMatch last;
  auto it = re.globalMatch(name);
  while (it.hasNext()) last = it.next();
  if (!last.hasMatch()) return {};
  const int major = last.captured(1).toInt();
  const int minor = last.captured(2).toInt();
  if (major > 255 || minor > 255) return {};
  return QByteArray::number(major, 16).toUpper().rightJustified(2, '0') +
         QByteArray::number(minor, 16).toUpper().rightJustified(2, '0');
}

}  // namespace SimBus
