// Program entry: options, platform services, the five windows, the message loop.

#include <QApplication>
#include <QCommandLineParser>
#include <QDesktopServices>
#include <QDir>
#include <QStandardPaths>

#include "app/errorreport.h"
#include "app/umain.h"
#include "app/uprogram.h"

namespace {

Platform systemPlatform() {
  Platform p;
  p.configFile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                 QStringLiteral("/Zuvanto Configurator/Config.ini");
  p.documentsDir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  p.programDir = QCoreApplication::applicationDirPath();
  p.programVersion = QStringLiteral(ZV_VERSION);
  p.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
  return p;
}

}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Zuvanto Configurator"));
  QApplication::setApplicationDisplayName(QStringLiteral("Zuvanto Configurator"));
  QApplication::setApplicationVersion(QStringLiteral(ZV_VERSION));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));

  QCommandLineParser options;
  options.setApplicationDescription(QStringLiteral("Sets up and operates the Zuvanto box."));
  options.addHelpOption();
  options.addVersionOption();
  options.process(app);

  Platform platform = systemPlatform();
  int result = 0;
  runGuarded([&] {
    CreateProgramWindows(platform);
    Mainform->show();
    result = app.exec();
  });
  DestroyProgramWindows();
  return result;
}
