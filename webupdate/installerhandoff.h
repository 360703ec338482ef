#pragma once
// How a verified download is started. On Linux the maker publishes the program as a
// Debian package: executing it would do nothing, and installing it needs the
// administrator's consent, so it is handed to the desktop's software installer through
// the desktop opener, where the user confirms. Anything else is executed as before.

#include <QString>
#include <QUrl>
#include <functional>

// True for a file the desktop's software installer opens (a Debian package).
bool isSoftwarePackage(const QString &path);

// A starter for Platform::startInstaller: packages go to openUrl, other installers are
// executed directly (startInstallerProgram).
std::function<bool(const QString &)> makeInstallerStarter(std::function<bool(const QUrl &)> openUrl);
