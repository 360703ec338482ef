#include "installerhandoff.h"

#include <QFileInfo>

#include "installer.h"

bool isSoftwarePackage(const QString &path) {
  return QFileInfo(path).suffix().compare(QLatin1String("deb"), Qt::CaseInsensitive) == 0;
}

std::function<bool(const QString &)> makeInstallerStarter(std::function<bool(const QUrl &)> openUrl) {
  return [openUrl = std::move(openUrl)](const QString &path) {
    if (isSoftwarePackage(path)) return openUrl && openUrl(QUrl::fromLocalFile(path));
    return startInstallerProgram(path);
  };
}
