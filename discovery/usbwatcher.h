#pragma once
// The USB watcher: tells the program when a USB device is plugged in or pulled out,
// and when a serial port comes or goes. It does not filter; telling the box and its
// bootloader apart is the hot-plug rules' work.

#include <QObject>
#include <QString>
#include <memory>

#include "usbwatcherbackend.h"

class UsbWatcher : public QObject {
  Q_OBJECT

 public:
  // Takes over the back end and listens from now on. A null back end gives a
  // watcher that never fires (as when the system refuses the registration).
  explicit UsbWatcher(std::unique_ptr<UsbWatcherBackend> backend, QObject *owner = nullptr);
  ~UsbWatcher() override;

  UsbWatcherBackend *backend() const { return m_backend.get(); }

 Q_SIGNALS:
  // text is the device path of a USB device, or the name of a serial port below none.
  // Emitted on the thread that made the watcher, inside its event handling: a receiver
  // connects its handler through guarded() (an exception must not unwind through the
  // back end), and must not destroy the watcher.
  void usbArrived(const QString &text);
  void usbRemoved(const QString &text);

 private:
  void deliver(UsbChange change, const QString &text);

  std::unique_ptr<UsbWatcherBackend> m_backend;
};
