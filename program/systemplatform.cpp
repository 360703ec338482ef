#include "systemplatform.h"

#include "systemfolders.h"
#include "devicesources.h"
#include "systemdesktopopener.h"
#include "updatesettings.h"

Platform systemPlatform() {
  Platform p;
  setSystemFolders(p);
  p.desktop = makeSystemDesktopOpener();
  useSystemDevices(p);
  // The update server and whom to believe are fixed by the build; --update-url may
  // point one run at another server, which must still hold a release signed by the
  // built-in key.
  p.updateBaseUrl = builtInUpdateBaseUrl();
  p.updatePublicKey = builtInUpdatePublicKey();
  p.extraCaCertificatesPem = builtInExtraCaCertificatesPem();
  useSystemUpdateServices(p);
  return p;
}
