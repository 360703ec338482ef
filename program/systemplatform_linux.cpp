#include "systemplatform.h"

#include <QDesktopServices>

#include "installerhandoff.h"

// Left unset, the network's state comes from Qt's network information.
void useSystemUpdateServices(Platform &p) {
  // Handed over detached: the program ends right after, and the opener must outlive it.
  p.startInstaller = makeInstallerStarter([](const QUrl &url) { return QDesktopServices::openUrl(url); });
}
