#pragma once
// What the settings store asks the file system beyond Qt: whether a file changed
// since it was read, opening it only while it is a regular file, and removing a file
// of the user's own (fileidentity_linux.cpp, fileidentity_windows.cpp).

#include <QByteArray>
#include <QFile>
#include <QString>

struct FileIdentity {
  bool exists = false;
  bool regular = false;
  // Device, file number, size and modification time, as the system tells them: any
  // change to one of them is a change of the file.
  QByteArray stamp;
  bool operator==(const FileIdentity &o) const = default;
};

FileIdentity identityOf(const QString &fileName);

enum class RegularOpen { Opened, NotRegular, Failed };

// Opens fileName for reading without waiting on a FIFO or device, and keeps it open
// only when the open file is a regular file (it can no longer be swapped then).
// Failed leaves the system's reason in *error.
RegularOpen openRegularFile(const QString &fileName, QFile &file, QString *error);

// Removes path when it is a regular file (not a link) that belongs to this user.
void removeOwnRegularFile(const QString &path);
