#pragma once
// The USB watcher: tells the program when a USB device is plugged in or pulled out,
// and when a serial port comes or goes. It does not filter; telling the box and its
// bootloader apart is the hot-plug handlers' work.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "usbwatcherbackend.h"

// The sender is the watcher; port is the device path of a USB device or the name of a port.
using PortEvent = std::function<void(QObject *sender, const QString &port)>;

class UsbWatcher : public QObject {
  Q_OBJECT

 public:
  // Takes over the back end and listens from now on. A null back end gives a
  // watcher that never fires (as when the system refuses the registration).
  explicit UsbWatcher(std::unique_ptr<UsbWatcherBackend> backend, QObject *owner = nullptr);
  ~UsbWatcher() override;

  // The handlers may be empty. They run on the thread that made the watcher, inside
  // its event handling; an exception escaping one goes to the standard error report
  // and the watcher carries on. A handler must not destroy the watcher.
  const PortEvent &onUsbArrival() const { return m_onUsbArrival; }
  void setOnUsbArrival(PortEvent handler) { m_onUsbArrival = std::move(handler); }
  const PortEvent &onUsbRemove() const { return m_onUsbRemove; }
  void setOnUsbRemove(PortEvent handler) { m_onUsbRemove = std::move(handler); }

  UsbWatcherBackend *backend() const { return m_backend.get(); }

 private:
  void deliver(UsbChange change, const QString &text);

  std::unique_ptr<UsbWatcherBackend> m_backend;
  PortEvent m_onUsbArrival;
  PortEvent m_onUsbRemove;
};
