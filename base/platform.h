#pragma once
// Everything the program takes from the machine, as one value: its folders and version,
// the desktop opener, the clock, the serial ports and the USB watcher, the firmware and
// download time limits, the update server with its key, the installer start and the
// network's state. Held in one value so that the tests run the real program on
// temporary folders, a bus folder, pseudo-terminals and local servers.
//
// A member left empty means that the service is not there (no opener, no ports, no
// watcher, no installer start, no report of the network's state); whoever fills the
// platform fills the defaults. Only the clock is always there.
//
// The window program fills it in program/systemplatform.cpp (systemPlatform(): the
// folders of base/systemfolders_*.cpp, the opener of ui/systemdesktopopener_*.cpp, the
// devices of discovery/devicesources.cpp, the built-in update server, the installer
// start of systemplatform_linux.cpp or _windows.cpp); --usb-bus, --demo
// (program/demo_*.cpp) and --update-url change it. zuvanto-ctl (ctl/main.cpp) takes the
// system's folders and devices only; its --usb-bus, and the bridge's, put the bus
// folder's devices in their place.
// Tests start from TestPlatform (tests/support/testplatform.*). The composition root
// (ui/programwindows.*), zuvanto-ctl and the bridge hand it to their BoxServices
// (core/boxservices.h), which passes it on to the parts; the root also gives it to the
// main and remote windows.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QByteArray>
#include <functional>
#include <memory>

#include "ticksource.h"

class DesktopOpener;      // desktopopener.h
class PortEnumerator;     // discovery/portenumerator.h
class UsbWatcherBackend;  // discovery/usbwatcherbackend.h

struct Platform {
  // --- folders -------------------------------------------------------------
  QString configFile;    // ".../Zuvanto Configurator/Config.ini"
  QString documentsDir;  // the user's Documents folder (may be empty)
  QString programDir;    // catalogues, manuals and the local version file

  // --- app -----------------------------------------------------------------
  std::shared_ptr<DesktopOpener> desktop;                      // opens files and web addresses
  QString websiteHost = QStringLiteral("www.tobrel.example");  // a host name without scheme
  QString programVersion;                                      // shown in the caption; empty gives "()"

  // --- device --------------------------------------------------------------
  std::shared_ptr<TickSource> ticks = systemTicks();  // never null

  // --- discovery -----------------------------------------------------------
  std::shared_ptr<PortEnumerator> ports;
  std::function<std::unique_ptr<UsbWatcherBackend>()> makeUsbBackend;  // null: no watcher
  // Linux lists serial ports by their USB identity; false behaves like systems that can
  // only list every serial port (the hot-plug handling then lists all ports, sorted).
  bool hardwareIdListing = true;

  // --- firmware ------------------------------------------------------------
  int bootloaderTimeoutMs = 60000;
  int flasherTimeoutMs = 180000;
  int boxReturnTimeoutMs = 20000;  // from the launch until the box is connected again

  // --- webupdate -----------------------------------------------------------
  QUrl updateBaseUrl;                 // https address of the folder holding Zuvanto.ver
  QByteArray updatePublicKey;         // raw 32-byte Ed25519 key
  QByteArray extraCaCertificatesPem;  // only set by tests and try-out builds
  int downloadStallTimeoutMs = 30000;
  // Starts the verified installer; true when it could be started.
  std::function<bool(const QString &program)> startInstaller;
  // True when the system reports no network connection (on Linux
  // webupdate/downloader.h networkReportedDisconnected()).
  std::function<bool()> networkDisconnected;
};
