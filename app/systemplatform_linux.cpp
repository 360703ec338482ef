#include "app/systemplatform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QStandardPaths>

#include "discovery/portenumerator.h"
#include "discovery/usbwatcherbackend.h"
#include "webupdate/installerhandoff.h"
#include "webupdate/updatesettings.h"

Platform systemPlatform() {
  Platform p;
  p.configFile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                 QStringLiteral("/Zuvanto Configurator/Config.ini");
  p.documentsDir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  p.programDir = QCoreApplication::applicationDirPath();
  p.programVersion = QStringLiteral(ZV_VERSION);
  p.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
  p.ports = makeSystemPortEnumerator();
  p.makeUsbBackend = [] { return makeUdevWatcherBackend(); };
  // The update server and whom to believe are fixed by the build; --update-url may
  // point one run at another server, which must still hold a release signed by the
  // built-in key.
  p.updateBaseUrl = builtInUpdateBaseUrl();
  p.updatePublicKey = builtInUpdatePublicKey();
  p.extraCaCertificatesPem = builtInExtraCaCertificatesPem();
  p.startInstaller = makeInstallerStarter(p.openUrl);
  return p;
}
