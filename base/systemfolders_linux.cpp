#include "systemfolders.h"

#include <QCoreApplication>
#include <QStandardPaths>

void setSystemFolders(Platform &p) {
  p.configFile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                 QStringLiteral("/Zuvanto Configurator/Config.ini");
  p.documentsDir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  p.programDir = QCoreApplication::applicationDirPath();
  p.programVersion = QStringLiteral(ZV_VERSION);
}
