#pragma once
// The downloaded installer: its temporary file, its verification against the signed
// version file, and its start.
//
// The file is created private to the user (0600) and stays that way while it is
// written. Only after its size and SHA-256 digest match the signed version file does
// it become executable, for the user alone (0700); an installer that does not match
// is deleted and never started.

#include <QByteArray>
#include <QString>

// Creates a new, empty, uniquely named file in the user's temporary folder whose name
// starts with prefix and ends with suffix; returns its path, or "" on failure.
QString createUniqueTempFile(const QString &prefix, const QString &suffix);

// A new temporary file for the version file download ("Zuvanto.ver" prefix).
QString createVersionTempFile();

// A new temporary file for the installer named serverFilename on the server: it keeps
// that name's extension (".AppImage", ".run", ...), so the system treats it alike.
QString createInstallerTempFile(const QString &serverFilename);

enum class InstallerCheck {
  Ok,
  Missing,           // no file (e.g. the download was stopped)
  Short,             // fewer bytes than the signed size
  WrongSize,         // more bytes than the signed size
  WrongDigest,       // same size, other content
  Unreadable,        // cannot be read back
  PermissionFailed,  // could not be made executable
};

// Checks path against the signed size and digest (32 raw bytes); the file is read
// in pieces, never whole. On Ok the file is executable for the user alone; on any
// other result it has been deleted.
InstallerCheck verifyInstaller(const QString &path, qint64 expectedSize, const QByteArray &expectedSha256);

const char *installerCheckName(InstallerCheck check);

// Starts the installer directly, with no arguments, without waiting for it.
// False when it could not be started.
bool startInstallerProgram(const QString &path);
