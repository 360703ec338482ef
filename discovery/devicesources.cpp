#include "devicesources.h"

#include "portenumerator.h"
#include "usbwatcherbackend.h"

void useSystemDevices(Platform &p) {
  p.ports = makeSystemPortEnumerator();
  p.makeUsbBackend = makeSystemWatcherBackend;
  p.hardwareIdListing = systemListsPortsByHardwareId();
}

void useBusFolder(Platform &p, const QString &dir) {
  p.ports = makeBusFolderPortEnumerator(dir);
  p.makeUsbBackend = [dir] { return makeBusFolderWatcherBackend(dir); };
}
