#pragma once
// The Windows USB watcher: a hidden top-level window registered for the arrivals and
// removals of USB devices. Being an unowned top-level window it also receives the
// system's general broadcasts, among them the arrivals and removals of serial ports.

#include <memory>

#include "devicechange.h"

class DeviceNotificationBackend : public DeviceChangeWatcherBackend {
 public:
  DeviceNotificationBackend();
  ~DeviceNotificationBackend() override;

  // The hidden window (an HWND); 0 when it could not be made.
  quintptr window() const;
  // Whether the system accepted the registration for USB device notifications.
  bool registered() const;

 private:
  struct Private;
  std::unique_ptr<Private> d;
};
