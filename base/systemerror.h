#pragma once
// The reasons the program meets when it uses files and devices, said in the user's
// language: no permission, no such file, a full disk, a read-only file system, in use
// by another program. For any other cause the system's own text is kept.
// (systemerror.cpp; the system's codes in systemerror_linux.cpp, systemerror_windows.cpp)

#include <QString>

class QFileDevice;

// The reason for a system error code (errno on Linux, GetLastError() on Windows).
QString systemErrorText(int code);
// The same for a text the system or Qt made from such a code (QIODevice::errorString(),
// QSerialPort::errorString()); a text of another origin is returned as it is.
QString localizedSystemText(const QString &systemText);
// The system's text for a full disk, as errorString() would give it.
QString diskFullSystemText();
// Why the last operation on file failed.
QString fileErrorText(const QFileDevice &file);
