/*
 * Creates temporary files for the version file and the installer that only the owning user can
 * read or write, checks a downloaded installer against its expected size and SHA-256 digest, and
 * starts it. createUniqueTempFile() is the shared step: it creates the file, keeps it on disk and
 * returns its path for a download to fill. verifyInstaller() runs after the download; on every
 * failure except Missing it removes the file. Only a file that passes is made executable, ready
 * for startInstallerProgram() to run it detached.
 */
#include "installer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>

#include "versionfile.h"

namespace {

// The temporary installer keeps this prefix so a user finds it in the folder.
#ifdef Q_OS_WIN
constexpr char kInstallerPrefix[] = "Zuvanto.exe";
#else
constexpr char kInstallerPrefix[] = "Zuvanto-setup-";
#endif

constexpr QFile::Permissions kPrivate = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
constexpr QFile::Permissions kPrivateExecutable = kPrivate | QFile::ExeOwner | QFile::ExeUser;

}  // namespace

QString createUniqueTempFile(const QString &prefix, const QString &suffix) {
  // QTemporaryFile replaces XXXXXX with unique characters. Turning off auto-remove keeps the file
  // after f is destroyed. An empty path tells callers that creation failed.
  QTemporaryFile f(QDir(QDir::tempPath()).filePath(prefix + QStringLiteral("XXXXXX") + suffix));
  f.setAutoRemove(false);
  if (!f.open()) return QString();
  f.setPermissions(kPrivate);
  const QString path = f.fileName();
  f.close();
  return path;
}

QString createVersionTempFile() { return createUniqueTempFile(QString::fromLatin1(kVersionFileName), QString()); }

QString createInstallerTempFile(const QString &serverFilename) {
#ifdef Q_OS_WIN
  Q_UNUSED(serverFilename);
  const QString suffix = QStringLiteral(".exe");
#else
  // Only a safe name's extension is taken; anything else gets none.
  const QString ext = isSafeInstallerFileName(serverFilename) ? QFileInfo(serverFilename).suffix() : QString();
  // QFileInfo::suffix takes only the last extension: "setup.tar.gz" gives ".gz".
  const QString suffix = ext.isEmpty() ? QString() : QStringLiteral(".") + ext;
#endif
  return createUniqueTempFile(QString::fromLatin1(kInstallerPrefix), suffix);
}

InstallerCheck verifyInstaller(const QString &path, qint64 expectedSize, const QByteArray &expectedSha256) {
  QFile file(path);
  const auto fail = [&file](InstallerCheck why) {
    if (file.isOpen()) file.close();
    file.remove();
    return why;
  };
  // A symbolic link or folder put in its place is not what was downloaded.
  const QFileInfo info(path);
  // A dangling symbolic link reports exists() false but isSymLink() true, so it is removed as
  // Unreadable instead of reported Missing.
  if (!info.exists() && !info.isSymLink()) return InstallerCheck::Missing;
  if (info.isSymLink() || !info.isFile()) return fail(InstallerCheck::Unreadable);
  if (!file.open(QIODevice::ReadOnly)) return fail(InstallerCheck::Unreadable);
  const qint64 size = file.size();
  // Sizes are compared before hashing, so a file of the wrong length is never read through.
  if (size < expectedSize) return fail(InstallerCheck::Short);
  if (size > expectedSize) return fail(InstallerCheck::WrongSize);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return fail(InstallerCheck::Unreadable);
  // result() is the raw 32-byte digest, so expectedSha256 must hold raw bytes, not hex text.
  if (hash.result() != expectedSha256) return fail(InstallerCheck::WrongDigest);
  file.close();
  // Execute permission is added only after the digest matches; if that fails, the verified file is
  // removed too.
  if (!QFile::setPermissions(path, kPrivateExecutable)) return fail(InstallerCheck::PermissionFailed);
  return InstallerCheck::Ok;
}

const char *installerCheckName(InstallerCheck check) {
  switch (check) {
    case InstallerCheck::Ok:
      return "ok";
    case InstallerCheck::Missing:
      return "missing";
    case InstallerCheck::Short:
      return "short";
    case InstallerCheck::WrongSize:
      return "wrong size";
    case InstallerCheck::WrongDigest:
      return "wrong digest";
    case InstallerCheck::Unreadable:
      return "unreadable";
    case InstallerCheck::PermissionFailed:
      return "cannot be made executable";
  }
  // Reached only for a value outside the enumerators listed.
  return "?";
}

bool startInstallerProgram(const QString &path) {
  // The installer runs with its own folder as working directory and keeps running after this
  // process ends; false means it could not be started.
  return QProcess::startDetached(path, QStringList(), QFileInfo(path).absolutePath());
}
