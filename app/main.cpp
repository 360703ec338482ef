// Program entry: options, platform services, the five windows, the message loop.

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/errorreport.h"
#include "app/installcheck.h"
#include "ui/mainwindow.h"
#include "ui/errordialog.h"
#include "ui/programwindows.h"
#include "app/demo.h"
#include "app/systemplatform.h"
#include "discovery/devicesources.h"
#include "webupdate/updatesettings.h"

namespace {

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
