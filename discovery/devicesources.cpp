#include "discovery/devicesources.h"

#include "discovery/portenumerator.h"
#include "discovery/usbwatcherbackend.h"

void useSystemDevices(Platform &p) {
  p.ports = makeSystemPortEnumerator();
  p.makeUsbBackend = makeSystemWatcherBackend;
  p.hardwareIdListing = systemListsPortsByHardwareId();
}

void useBusFolder(Platform &p, const QString &dir) {
  p.ports = makeBusFolderPortEnumerator(dir);
  p.makeUsbBackend = [dir] { return makeBusFolderWatcherBackend(dir); };
}
