#include "testplatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "testsupport.h"

TestPlatform::TestPlatform() {
  platform.configFile = root.filePath(QStringLiteral("config/Zuvanto Configurator/Config.ini"));
  platform.documentsDir = root.filePath(QStringLiteral("Documents"));
  platform.programDir = builtProgramDir().isEmpty() ? root.filePath(QStringLiteral("program")) : builtProgramDir();
  platform.programVersion = QStringLiteral("9.8.7");
  platform.desktop = opener;
  platform.makeUsbBackend = nullptr;
  platform.startInstaller = [](const QString &) { return false; };
}

void TestPlatform::writeConfig(const QByteArray &content) const {
  QDir().mkpath(QFileInfo(platform.configFile).absolutePath());
  QFile f(platform.configFile);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(content);
}

QByteArray TestPlatform::readConfig() const {
  QFile f(platform.configFile);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
