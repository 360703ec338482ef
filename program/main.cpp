// Program entry: options, platform services, the five windows, the message loop.

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

#include "errorreport.h"
#include "installcheck.h"
#include "motranslator.h"
#include "settingsstore.h"
#include "stopsignals.h"
#include "systemfolders.h"
#include "mainwindow.h"
#include "errordialog.h"
#include "programwindows.h"
#include "demo.h"
#include "systemplatform.h"
#include "devicesources.h"
#include "updatesettings.h"
#include "fontpreload.h"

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
    for (const QString &line : checkProgramFiles(programDir, &allFound)) std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
    QCoreApplication::exit(allFound ? 0 : 1);
  });
}

bool isAsked(int argc, char **argv, const char *option) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], option) == 0) return true;
  return false;
}

// Whether Qt's platform plugin will find a window system to open: without one it
// aborts the program before a word can be said.
bool displayAvailable() {
#ifdef Q_OS_WIN
  return true;
#else
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
  const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  if (platform.isEmpty()) return x11 || wayland;
  if (platform.startsWith("xcb")) return x11;
  if (platform.startsWith("wayland")) return wayland;
  return true;  // offscreen, vnc, a framebuffer: they need no display server
#endif
}

void setNames() {
  QCoreApplication::setApplicationName(QStringLiteral("Zuvanto Configurator"));
  // No display name: the desktop would append it to every window's title.
  QCoreApplication::setApplicationVersion(QStringLiteral(ZV_VERSION));
}

struct Options {
  QCommandLineParser parser;
  QCommandLineOption demo{QStringLiteral("demo"),
                          QStringLiteral("Runs on a simulated box, with sample firmware images.")};
  QCommandLineOption bus{QStringLiteral("usb-bus"),
                         QStringLiteral("Watches the simulated USB bus folder <dir> instead of the system's USB."),
                         QStringLiteral("dir")};
  QCommandLineOption updateUrl{QStringLiteral("update-url"),
                               QStringLiteral("Looks for program updates in the https folder <url>."),
                               QStringLiteral("url")};
  QCommandLineOption checkFiles{
      QStringLiteral("check-files"),
      QStringLiteral("Starts, lists whether the catalogues, manuals and helper programs beside the program are "
                     "usable, and ends (without a display on the offscreen platform).")};

  Options() {
    parser.setApplicationDescription(QStringLiteral("Sets up and operates the Zuvanto box."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({demo, checkFiles, bus, updateUrl});
  }
};

// Without a display only what needs no window is done: the help, and the refusal of
// wrong options, come as with one; anything else says plainly why it cannot start.
int runWithoutDisplay(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  setNames();
  Options options;
  options.parser.process(app);  // --help and wrong options end here
  Platform platform;
  setSystemFolders(platform);
  QString language = SettingsStore(platform.configFile).readString(QStringLiteral("Language"));
  if (language.isEmpty()) language = QStringLiteral("de");
  MoTranslator translator;
  if (translator.loadCatalogue(catalogueFilePath(platform.programDir, language)))
    QCoreApplication::installTranslator(&translator);
  std::fprintf(stderr, "%s\n",
               qPrintable(QCoreApplication::translate(
                   "main",
                   "Zuvanto Configurator needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set. "
                   "Start it on the desktop; without one, --help, --version and --check-files work, "
                   "and zuvanto-ctl operates the box.")));
  return 1;
}

// A firmware update is never cut: a box stopped in the middle of a write cannot start
// until it is written again. The program ends once the update is over.
void endOnSignal(ProgramWindows *program) {
  if (program && program->quitAfterFlash()) {
    std::fprintf(stderr, "%s\n",
                 qPrintable(QCoreApplication::translate(
                     "main", "A firmware update is running; Zuvanto Configurator ends when it is over.")));
    return;
  }
  QCoreApplication::quit();
}

}  // namespace

int main(int argc, char **argv) {
  if (printVersionIfAsked(argc, argv)) return 0;
  if (!displayAvailable()) {
    if (!isAsked(argc, argv, "--check-files")) return runWithoutDisplay(argc, argv);
    // The check starts the windows as usual, only where nobody sees them.
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  FontPreload fonts;
  QApplication app(argc, argv);
  installErrorDialog();
  setNames();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));
  // Desktops match the window to its menu entry and icon through this id.
  QGuiApplication::setDesktopFileName(QStringLiteral("example.tobrel.ZuvantoConfigurator"));
  std::unique_ptr<ProgramWindows> program;
  // SIGTERM (the end of the desktop session), SIGHUP (a closed terminal) and Ctrl+C
  // end the program as closing its window does, so that what is kept at the end (the
  // window's placement, a switch time still waiting to go out, the release of a key
  // held on the box) is kept.
  StopSignals stopSignals;
  QObject::connect(&stopSignals, &StopSignals::stopRequested, [&program] { endOnSignal(program.get()); });

  Options o;
  QCommandLineParser &options = o.parser;
  // process() ends the program at once for --help, --version and a wrong option: the
  // reading ends first, as nothing may run beside exit().
  fonts.wait();
  options.process(app);
  removeDemoLeftovers();

  Platform platform = systemPlatform();
  if (options.isSet(o.bus)) useBusFolder(platform, options.value(o.bus));
  if (options.isSet(o.updateUrl)) {
    QString error;
    platform.updateBaseUrl = parseUpdateBaseUrl(options.value(o.updateUrl), &error);
    if (platform.updateBaseUrl.isEmpty()) {
      qCritical("--update-url: %s", qPrintable(error));
      return 1;
    }
  }
  std::unique_ptr<Demo> demo;
  if (options.isSet(o.demo)) {
    // The demo does not ask the maker's server at every start; --update-url points it
    // at a release server for trying the update.
    if (!options.isSet(o.updateUrl)) platform.updateBaseUrl.clear();
    QString error;
    demo = std::make_unique<Demo>();
    if (!demo->setUp(platform, &error)) {
      qCritical("The demo cannot start: %s", qPrintable(error));
      return 1;
    }
  }

  int result = 0;
  runGuarded([&] {
    program = std::make_unique<ProgramWindows>(platform);
    program->mainWindow().show();
    if (options.isSet(o.checkFiles)) checkFilesAfterStart(platform.programDir);
    result = app.exec();
  });
  program.reset();
  return result;
}
