#pragma once
// The USB watcher: tells the program when a USB device is plugged in or pulled out,
// and when a serial port comes or goes. It does not filter; telling the box and its
// bootloader apart is the hot-plug handlers' work.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "discovery/usbwatcherbackend.h"

// Sender is the watcher; Port the device path of a USB device or the name of a port.
using TPortEvent = std::function<void(QObject *Sender, const QString &Port)>;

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
  const TPortEvent &OnUSBArrival() const { return FOnUSBArrival; }
  void setOnUSBArrival(TPortEvent handler) { FOnUSBArrival = std::move(handler); }
  const TPortEvent &OnUSBRemove() const { return FOnUSBRemove; }
  void setOnUSBRemove(TPortEvent handler) { FOnUSBRemove = std::move(handler); }

  UsbWatcherBackend *backend() const { return FBackend.get(); }

 private:
  void Deliver(UsbChange change, const QString &text);

  std::unique_ptr<UsbWatcherBackend> FBackend;
  TPortEvent FOnUSBArrival;
  TPortEvent FOnUSBRemove;
};
