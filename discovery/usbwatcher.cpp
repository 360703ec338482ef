#include "usbwatcher.h"

#include "errorreport.h"

UsbWatcher::UsbWatcher(std::unique_ptr<UsbWatcherBackend> backend, QObject *owner)
    : QObject(owner), m_backend(std::move(backend)) {
  if (m_backend) m_backend->setSink([this](UsbChange change, const QString &text) { deliver(change, text); });
}

UsbWatcher::~UsbWatcher() {
  if (m_backend) m_backend->setSink({});
}

void UsbWatcher::deliver(UsbChange change, const QString &text) {
  // A copy, so that a handler replacing itself does not destroy the running function.
  const PortEvent handler = change == UsbChange::Arrival ? m_onUsbArrival : m_onUsbRemove;
  if (!handler) return;
  runGuarded([&] { handler(this, text); });
}
