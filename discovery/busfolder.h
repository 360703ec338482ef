#pragma once
// The simulated USB bus of --usb-bus DIR (see portenumerator.h and usbwatcherbackend.h).

#include <QList>
#include <QString>
#include <optional>

struct BusFolderDevice {
  QString fileName;
  QString devicePath;  // line 1
  QString portName;    // line 2, empty when the device has no serial port

  bool operator==(const BusFolderDevice &) const = default;
};

// The devices plugged into the folder now, in file-name order. Dot-files (a writer's
// file before it is renamed into place), folders and unreadable files are skipped;
// so is a file whose first line is empty. nullopt when the folder cannot be read.
std::optional<QList<BusFolderDevice>> readBusFolder(const QString &dir);
