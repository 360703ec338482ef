#include "fileidentity.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileIdentity identityOf(const QString &fileName) {
  FileIdentity id;
  struct stat st {};
  if (::stat(QFile::encodeName(fileName).constData(), &st) == 0) {
    id.exists = true;
    id.regular = S_ISREG(st.st_mode);
    const qint64 fields[] = {qint64(st.st_dev), qint64(st.st_ino), qint64(st.st_size), qint64(st.st_mtim.tv_sec),
                             qint64(st.st_mtim.tv_nsec)};
    id.stamp = QByteArray(reinterpret_cast<const char *>(fields), sizeof fields);
  }
  return id;
}

RegularOpen openRegularFile(const QString &fileName, QFile &file, QString *error) {
  const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = qt_error_string(errno);  // worded as Qt words it, which localizedSystemText() knows
    return RegularOpen::Failed;
  }
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    *error = file.errorString();
    return RegularOpen::Failed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return RegularOpen::NotRegular;
  return RegularOpen::Opened;
}

void removeOwnRegularFile(const QString &path) {
  struct stat st {};
  const QByteArray name = QFile::encodeName(path);
  if (::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
    ::unlink(name.constData());
}
