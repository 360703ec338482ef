// zuvanto-ctl: the box's operations for scripts, without a display.

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTextStream>
#include <cstdio>

#include "ctl/ctlprogram.h"
#include "discovery/portenumerator.h"
#include "discovery/usbwatcherbackend.h"

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Zuvanto Configurator"));
  Platform platform;
  platform.configFile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                        QStringLiteral("/Zuvanto Configurator/Config.ini");
  platform.documentsDir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  platform.programDir = QCoreApplication::applicationDirPath();
  platform.programVersion = QStringLiteral(ZV_VERSION);
  platform.ports = makeSystemPortEnumerator();
  platform.makeUsbBackend = [] { return makeUdevWatcherBackend(); };
  QTextStream out(stdout);
  QTextStream err(stderr);
  return ctl::run(app.arguments().mid(1), platform, out, err);
}
