#include "discovery/usbwatcher.h"

#include "app/errorreport.h"

UsbWatcher::UsbWatcher(std::unique_ptr<UsbWatcherBackend> backend, QObject *owner)
    : QObject(owner), FBackend(std::move(backend)) {
  if (FBackend)
    FBackend->setSink([this](UsbChange change, const QString &text) { Deliver(change, text); });
}

UsbWatcher::~UsbWatcher() {
  if (FBackend)
    FBackend->setSink({});
}

void UsbWatcher::Deliver(UsbChange change, const QString &text) {
  // A copy, so that a handler replacing itself does not destroy the running function.
  const TPortEvent handler = change == UsbChange::Arrival ? FOnUSBArrival : FOnUSBRemove;
  if (!handler)
    return;
  runGuarded([&] { handler(this, text); });
}
