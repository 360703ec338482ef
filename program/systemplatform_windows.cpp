#include "systemplatform.h"

#include <windows.h>
#include <wininet.h>

#include "installerstart_windows.h"

// Qt for Windows is built here without its network-information plugin, so WinINet
// tells whether the network is there.
void useSystemUpdateServices(Platform &p) {
  p.startInstaller = startInstallerThroughShell;
  p.networkDisconnected = [] {
    DWORD how = 0;
    return InternetGetConnectedState(&how, 0) == FALSE;
  };
}
