#pragma once
// The platform services the windows are given when they are created. main() fills
// this with the real implementations (or the simulated bus of --usb-bus/--demo);
// tests fill it with temporary folders, pseudo-terminals and local servers.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QByteArray>
#include <functional>
#include <memory>

class TickSource;         // ticksource.h
class PortEnumerator;     // discovery/portenumerator.h
class UsbWatcherBackend;  // discovery/usbwatcherbackend.h

struct Platform {
  // --- folders -------------------------------------------------------------
  QString configFile;    // ".../Zuvanto Configurator/Config.ini"
  QString documentsDir;  // the user's Documents folder (may be empty)
  QString programDir;    // catalogues, manuals and the local version file

  // --- app -----------------------------------------------------------------
  // Opens a file or web address with the desktop's opener; the result is not used.
  std::function<bool(const QUrl &)> openUrl;
  QString websiteHost = QStringLiteral("www.tobrel.example");  // a host name without scheme
  QString programVersion;                                      // shown in the caption; empty gives "()"

  // --- device --------------------------------------------------------------
  std::shared_ptr<TickSource> ticks;  // null: the system's monotonic clock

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
  // True when the system reports no network connection (null: ask the system,
  // webupdate/downloader.h networkReportedDisconnected()); tests against a server on
  // 127.0.0.1 set it so a machine without a default route still runs them.
  std::function<bool()> networkDisconnected;
};
