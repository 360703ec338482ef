// Program entry: options, platform services, the five windows, the message loop.

#include <QApplication>
#include <QCommandLineParser>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/errorreport.h"
#include "app/installcheck.h"
#include "ui/mainwindow.h"
#include "ui/errordialog.h"
#include "ui/programwindows.h"
#include "discovery/portenumerator.h"
#include "discovery/usbwatcherbackend.h"
#include "sim/boxsimulator.h"
#include "sim/flasherstandin.h"
#include "webupdate/installerhandoff.h"
#include "webupdate/updatesettings.h"

namespace {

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

void useBusFolder(Platform &p, const QString &dir) {
  p.ports = makeBusFolderPortEnumerator(dir);
  p.makeUsbBackend = [dir] { return makeBusFolderWatcherBackend(dir); };
}

// The demo: a private bus folder with a simulated box plugged in, and a private
// documents folder whose firmware folder holds two sample images and the flasher
// stand-in, so that every window can be tried without hardware and without touching
// the user's own folders.
// Made only for --demo: an ordinary start leaves nothing in the temporary folder.
struct Demo {
  QTemporaryDir root;
  std::unique_ptr<BoxSimulator> box;

  bool setUp(Platform &p, QString *error) {
    if (!root.isValid()) {
      *error = QStringLiteral("No temporary folder for the demo.");
      return false;
    }
    const QString bus = root.filePath(QStringLiteral("bus"));
    const QString firmware = root.filePath(QStringLiteral("Documents/Zuvanto Configurator/FWUpdate"));
    QDir().mkpath(bus);
    QDir().mkpath(firmware);
    for (const char *version : {"08", "09"}) {
      QFile image(QDir(firmware).filePath(QStringLiteral("Zuvanto for EasyWave V1.%1.hex").arg(QLatin1String(version))));
      if (image.open(QIODevice::WriteOnly))
        image.write(":100000000C9434000C9446000C9446000C9446006A\n:00000001FF\n");
    }
    if (installFlasherStandIn(firmware, bus, {}, error).isEmpty())
      return false;
    p.documentsDir = root.filePath(QStringLiteral("Documents"));
    useBusFolder(p, bus);
    box = std::make_unique<BoxSimulator>();
    return box->plugIn(bus, QStringLiteral("DEMO1"), error);
  }
};

// Answered before the window system is opened, so it also works without a display.
bool printVersionIfAsked(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
      std::printf("Zuvanto Configurator %s\n", ZV_VERSION);
      return true;
    }
  }
  return false;
}

// Reports the files beside the program once its windows are up, and ends it.
void checkFilesAfterStart(const QString &programDir) {
  QTimer::singleShot(0, [programDir] {
    bool allFound = false;
    for (const QString &line : checkProgramFiles(programDir, &allFound))
      std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
    QCoreApplication::exit(allFound ? 0 : 1);
  });
}

}  // namespace

int main(int argc, char **argv) {
  if (printVersionIfAsked(argc, argv))
    return 0;
  QApplication app(argc, argv);
  installErrorDialog();
  QApplication::setApplicationName(QStringLiteral("Zuvanto Configurator"));
  // No display name: the desktop would append it to every window's title.
  QApplication::setApplicationVersion(QStringLiteral(ZV_VERSION));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));
  // Desktops match the window to its menu entry and icon through this id.
  QGuiApplication::setDesktopFileName(QStringLiteral("example.tobrel.ZuvantoConfigurator"));

  QCommandLineParser options;
  options.setApplicationDescription(QStringLiteral("Sets up and operates the Zuvanto box."));
  options.addHelpOption();
  options.addVersionOption();
  const QCommandLineOption demoOption(QStringLiteral("demo"),
                                      QStringLiteral("Runs on a simulated box, with sample firmware images."));
  const QCommandLineOption busOption(QStringLiteral("usb-bus"),
                                     QStringLiteral("Watches the simulated USB bus folder <dir> instead of the system's USB."),
                                     QStringLiteral("dir"));
  const QCommandLineOption updateUrlOption(QStringLiteral("update-url"),
                                           QStringLiteral("Looks for program updates in the https folder <url>."),
                                           QStringLiteral("url"));
  const QCommandLineOption checkFilesOption(
      QStringLiteral("check-files"),
      QStringLiteral("Starts, lists whether the catalogues, manuals and helper programs beside the program are usable, and ends."));
  options.addOption(demoOption);
  options.addOption(checkFilesOption);
  options.addOption(busOption);
  options.addOption(updateUrlOption);
  options.process(app);

  Platform platform = systemPlatform();
  if (options.isSet(busOption))
    useBusFolder(platform, options.value(busOption));
  if (options.isSet(updateUrlOption)) {
    QString error;
    platform.updateBaseUrl = parseUpdateBaseUrl(options.value(updateUrlOption), &error);
    if (platform.updateBaseUrl.isEmpty()) {
      qCritical("--update-url: %s", qPrintable(error));
      return 1;
    }
  }
  std::unique_ptr<Demo> demo;
  if (options.isSet(demoOption)) {
    // The demo does not ask the maker's server at every start; --update-url points it
    // at a release server for trying the update.
    if (!options.isSet(updateUrlOption))
      platform.updateBaseUrl.clear();
    QString error;
    demo = std::make_unique<Demo>();
    if (!demo->setUp(platform, &error)) {
      qCritical("The demo cannot start: %s", qPrintable(error));
      return 1;
    }
  }

  int result = 0;
  std::unique_ptr<ProgramWindows> program;
  runGuarded([&] {
    program = std::make_unique<ProgramWindows>(platform);
    program->mainWindow().show();
    if (options.isSet(checkFilesOption))
      checkFilesAfterStart(platform.programDir);
    result = app.exec();
  });
  program.reset();
  return result;
}
