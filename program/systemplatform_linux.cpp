#include "systemplatform.h"

#include <QDesktopServices>

#include "downloader.h"
#include "installerhandoff.h"

// The network's state comes from Qt's network information.
void useSystemUpdateServices(Platform &p) {
  p.networkDisconnected = networkReportedDisconnected;
  // Handed over detached: the program ends right after, and the opener must outlive it.
  p.startInstaller = makeInstallerStarter([](const QUrl &url) { return QDesktopServices::openUrl(url); });
}
