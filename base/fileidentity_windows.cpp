#include "fileidentity.h"

#include <QDir>

#include <io.h>
#include <windows.h>

namespace {

std::wstring nativeName(const QString &fileName) { return QDir::toNativeSeparators(fileName).toStdWString(); }

// A disk file that is neither a folder nor a link (reparse point).
bool isRegular(DWORD attributes, DWORD type = FILE_TYPE_DISK) {
  return type == FILE_TYPE_DISK && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

}  // namespace

FileIdentity identityOf(const QString &fileName) {
  FileIdentity id;
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!GetFileAttributesExW(nativeName(fileName).c_str(), GetFileExInfoStandard, &data)) return id;
  id.exists = true;
  id.regular = isRegular(data.dwFileAttributes);
  const DWORD fields[] = {data.nFileSizeHigh,
                          data.nFileSizeLow,
                          data.ftLastWriteTime.dwHighDateTime,
                          data.ftLastWriteTime.dwLowDateTime,
                          data.ftCreationTime.dwHighDateTime,
                          data.ftCreationTime.dwLowDateTime};
  id.stamp = QByteArray(reinterpret_cast<const char *>(fields), sizeof fields);
  return id;
}

RegularOpen openRegularFile(const QString &fileName, QFile &file, QString *error) {
  file.setFileName(fileName);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = file.errorString();
    return RegularOpen::Failed;
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  const HANDLE handle = HANDLE(_get_osfhandle(file.handle()));
  if (!GetFileInformationByHandle(handle, &info) || !isRegular(info.dwFileAttributes, GetFileType(handle)))
    return RegularOpen::NotRegular;
  return RegularOpen::Opened;
}

// Files in the user's own application-data folder are the user's.
void removeOwnRegularFile(const QString &path) {
  const DWORD attributes = GetFileAttributesW(nativeName(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && isRegular(attributes)) DeleteFileW(nativeName(path).c_str());
}
