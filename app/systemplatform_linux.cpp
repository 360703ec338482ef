#include "app/systemplatform.h"

#include "webupdate/installerhandoff.h"

// Left unset, the network's state comes from Qt's network information.
void useSystemUpdateServices(Platform &p) {
  p.startInstaller = makeInstallerStarter(p.openUrl);
}
