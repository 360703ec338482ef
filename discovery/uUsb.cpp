#include "discovery/uUsb.h"

#include "app/errorreport.h"

TComponentUSB::TComponentUSB(std::unique_ptr<UsbWatcherBackend> backend, QObject *owner)
    : QObject(owner), FBackend(std::move(backend)) {
  if (FBackend)
    FBackend->setSink([this](UsbChange change, const QString &text) { Deliver(change, text); });
}

TComponentUSB::~TComponentUSB() {
  if (FBackend)
    FBackend->setSink({});
}

void TComponentUSB::Deliver(UsbChange change, const QString &text) {
  // A copy, so that a handler replacing itself does not destroy the running function.
  const TPortEvent handler = change == UsbChange::Arrival ? FOnUSBArrival : FOnUSBRemove;
  if (!handler)
    return;
  runGuarded([&] { handler(this, text); });
}
