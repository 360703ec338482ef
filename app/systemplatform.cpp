/*
 * Points the platform's port listing and USB watching at a simulated bus folder.
 */
#include "app/systemplatform.h"

#include "discovery/portenumerator.h"
#include "discovery/usbwatcherbackend.h"

void useBusFolder(Platform &p, const QString &dir) {
  p.ports = makeBusFolderPortEnumerator(dir);
  p.makeUsbBackend = [dir] { return makeBusFolderWatcherBackend(dir); };
}
