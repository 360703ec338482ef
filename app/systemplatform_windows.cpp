/*
 * Builds the platform for an ordinary Windows start: system folders and devices, the built-in
 * update source, key and certificates, the shell's URL opener and the installer start.
 */
#include "app/systemplatform.h"

#include <QDesktopServices>

#include <windows.h>
#include <wininet.h>

#include "app/systemfolders.h"
#include "discovery/devicesources.h"
#include "webupdate/installerstart_windows.h"
#include "webupdate/updatesettings.h"

Platform systemPlatform() {
  Platform p;
  setSystemFolders(p);
  p.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
  useSystemDevices(p);
  p.updateBaseUrl = builtInUpdateBaseUrl();
  p.updatePublicKey = builtInUpdatePublicKey();
  p.extraCaCertificatesPem = builtInExtraCaCertificatesPem();
  p.startInstaller = startInstallerThroughShell;
  // The network counts as disconnected when WinINet reports no connection.
  p.networkDisconnected = [] {
    DWORD how = 0;
    return InternetGetConnectedState(&how, 0) == FALSE;
  };
  return p;
}
