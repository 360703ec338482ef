#pragma once
// Starting the downloaded installer on Windows.

#include <QString>

// Starts the installer through the shell, so that the system can ask for the
// administrator's consent the installer's manifest requests (a direct process start
// would be refused); does not wait for it. False when it could not be started.
bool startInstallerThroughShell(const QString &path);
