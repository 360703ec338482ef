#include "systemfolders.h"

#include <QCoreApplication>
#include <QDir>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace {

// A shell folder in Qt's form; empty when the system cannot name it.
QString knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  QString folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)))
    folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
  CoTaskMemFree(path);
  return folder;
}

}  // namespace

void setSystemFolders(Platform &p) {
  p.configFile = knownFolder(FOLDERID_RoamingAppData) + QStringLiteral("/Zuvanto Configurator/Config.ini");
  p.documentsDir = knownFolder(FOLDERID_Documents);
  p.programDir = QCoreApplication::applicationDirPath();
  p.programVersion = QStringLiteral(ZV_VERSION);
}
