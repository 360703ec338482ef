#include "usbwatcher.h"

UsbWatcher::UsbWatcher(std::unique_ptr<UsbWatcherBackend> backend, QObject *owner)
    : QObject(owner), m_backend(std::move(backend)) {
  if (m_backend) m_backend->setSink([this](UsbChange change, const QString &text) { deliver(change, text); });
}

UsbWatcher::~UsbWatcher() {
  if (m_backend) m_backend->setSink({});
}

void UsbWatcher::deliver(UsbChange change, const QString &text) {
  if (change == UsbChange::Arrival)
    emit usbArrived(text);
  else
    emit usbRemoved(text);
}
