// zv-screenshots: pictures of every window of the program for the manuals, the README
// and the software centres. The real windows run on the simulated box (a private bus
// folder, sample images and the flasher stand-in, as with --demo), so the pictures
// show what a user sees and follow every change of the windows.
//
//   zv-screenshots --language de|en --program-dir DIR --out DIR
//
// DIR of --program-dir holds the catalogues (the build's bin/ folder). The pictures are
// named <window>-<language>.png.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "errorreport.h"
#include "mainwindow.h"
#include "programwindows.h"
#include "boxsession.h"
#include "comport.h"
#include "devicesources.h"
#include "portenumerator.h"
#include "usbwatcherbackend.h"
#include "firmwarefiledialog.h"
#include "firmwareupdatedialog.h"
#include "remotewindow.h"
#include "twostateslider.h"
#include "boxsimulator.h"
#include "flasherstandin.h"
#include "updatewindow.h"

namespace {

constexpr int kBoundMs = 60000;  // only so that a hang ends the tool

struct Failure {
  QString what;
};

void require(bool condition, const QString &what) {
  if (!condition) throw Failure{what};
}

// Lets the windows handle their events until condition holds.
void waitFor(const std::function<bool()> &condition, const QString &what) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    require(clock.elapsed() < kBoundMs, QStringLiteral("timed out waiting for ") + what);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
}

template <class T>
T *component(QWidget *window, const char *name) {
  T *c = window ? window->findChild<T *>(QString::fromLatin1(name)) : nullptr;
  require(c != nullptr, QStringLiteral("no component ") + QLatin1String(name));
  return c;
}

class Camera {
 public:
  Camera(QString outDir, QString language) : m_outDir(std::move(outDir)), m_language(std::move(language)) {}

  void shoot(QWidget *window, const QString &name) {
    QCoreApplication::processEvents();
    const QString path = QDir(m_outDir).filePath(name + QLatin1Char('-') + m_language + QStringLiteral(".png"));
    require(window->grab().save(path, "PNG"), QStringLiteral("cannot write ") + path);
    std::printf("%s\n", qPrintable(path));
  }

 private:
  QString m_outDir;
  QString m_language;
};

struct SimulatedBox {
  QTemporaryDir root;
  std::unique_ptr<BoxSimulator> box;
  QString bus = root.filePath(QStringLiteral("bus"));
  QString firmware = root.filePath(QStringLiteral("Documents/Zuvanto Configurator/FWUpdate"));

  Platform platform(const QString &programDir, const QString &language) {
    require(root.isValid(), QStringLiteral("no temporary folder"));
    QDir().mkpath(bus);
    QDir().mkpath(firmware);
    for (const char *version : {"08", "09"}) {
      QFile image(
          QDir(firmware).filePath(QStringLiteral("Zuvanto for EasyWave V1.%1.hex").arg(QLatin1String(version))));
      require(image.open(QIODevice::WriteOnly), image.fileName());
      image.write(":100000000C9434000C9446000C9446000C9446006A\n:00000001FF\n");
    }
    QString error;
    FlasherStandInOptions standIn;
    standIn.program = QDir(programDir).filePath(QStringLiteral("zuvanto-flasher-sim"));
    require(!installFlasherStandIn(firmware, bus, standIn, &error).isEmpty(), error);
    QFile config(root.filePath(QStringLiteral("Config.ini")));
    require(config.open(QIODevice::WriteOnly), config.fileName());
    config.write("[Application]\nLanguage=" + language.toLatin1() + "\n");
    config.close();

    Platform p;
    p.configFile = config.fileName();
    p.documentsDir = root.filePath(QStringLiteral("Documents"));
    p.programDir = programDir;
    p.programVersion = QStringLiteral(ZV_VERSION);
    useBusFolder(p, bus);
    p.startInstaller = [](const QString &) { return false; };
    box = std::make_unique<BoxSimulator>();
    require(box->plugIn(bus, QStringLiteral("DEMO1"), &error), error);
    return p;
  }
};

// The main window as the program shows it once the box answered, and its settings
// panel on its own.
void shootMainWindow(Camera &camera, MainWindow *main, BoxSession &session) {
  main->show();
  waitFor([&session] { return session.connected(); }, QStringLiteral("the connection"));
  auto *settings = component<QWidget>(main, "configurationPage");
  waitFor([&] { return component<QTabWidget>(main, "pages")->currentWidget() == settings; },
          QStringLiteral("the settings page"));
  camera.shoot(main, QStringLiteral("main-window"));
  camera.shoot(settings, QStringLiteral("settings"));
}

void shootRemote(Camera &camera, MainWindow *main, RemoteWindow *remote) {
  component<QAction>(main, "remoteAction")->trigger();
  waitFor([remote] { return remote->isVisible(); }, QStringLiteral("the remote window"));
  camera.shoot(remote, QStringLiteral("remote-easywave"));
  auto *slider = remote->findChild<TwoStateSlider *>();
  require(slider != nullptr, QStringLiteral("no layout slider"));
  slider->click();
  waitFor([slider] { return !slider->isChecked(); }, QStringLiteral("the infrared layout"));
  camera.shoot(remote, QStringLiteral("remote-infrared"));
  remote->hide();
}

void shootImageChooser(Camera &camera, ProgramWindows &program) {
  auto *chooser = &program.firmwareFileDialog();
  chooser->show();
  waitFor([chooser] { return chooser->isVisible(); }, QStringLiteral("the image chooser"));
  camera.shoot(chooser, QStringLiteral("image-chooser"));
  chooser->hide();
}

// The log is cleared when the box restarts; it is taken when the flasher has written.
void shootFirmwareUpdate(Camera &camera, ProgramWindows &program) {
  auto *dialog = &program.firmwareUpdateDialog();
  dialog->show();
  waitFor([dialog] { return dialog->isVisible(); }, QStringLiteral("the firmware window"));
  auto *log = component<QPlainTextEdit>(dialog, "logView");
  bool logTaken = false;
  const auto connection = QObject::connect(log, &QPlainTextEdit::textChanged, [&] {
    if (!logTaken && log->toPlainText().contains(QLatin1String("Success"))) {
      logTaken = true;
      camera.shoot(dialog, QStringLiteral("firmware-log"));
    }
  });
  component<QAbstractButton>(dialog, "proceedButton")->click();
  QObject::disconnect(connection);
  require(logTaken, QStringLiteral("the flasher wrote no success"));
  require(!component<QLabel>(dialog, "okImage")->isHidden(), QStringLiteral("the update failed"));
  camera.shoot(dialog, QStringLiteral("firmware-result"));
  dialog->hide();
}

void shootWebUpdate(Camera &camera, ProgramWindows &program) {
  auto *updateWindow = &program.updateWindow();
  component<QAction>(&program.mainWindow(), "updateWindowAction")->trigger();
  waitFor([updateWindow] { return updateWindow->isVisible(); }, QStringLiteral("the web update window"));
  camera.shoot(updateWindow, QStringLiteral("web-update"));
  updateWindow->hide();
}

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qunsetenv("QT_QPA_PLATFORMTHEME");
  // A private runtime folder keeps Qt from warning about a missing XDG_RUNTIME_DIR.
  QTemporaryDir runtimeDir;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtimeDir.isValid())
    qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Zuvanto Configurator"));
  QCommandLineParser options;
  const QCommandLineOption language(QStringLiteral("language"), QStringLiteral("de or en"), QStringLiteral("code"));
  const QCommandLineOption programDir(QStringLiteral("program-dir"), QStringLiteral("the catalogues' folder"),
                                      QStringLiteral("dir"));
  const QCommandLineOption outDir(QStringLiteral("out"), QStringLiteral("where the pictures go"),
                                  QStringLiteral("dir"));
  options.addOptions({language, programDir, outDir});
  options.process(app);
  if (!options.isSet(language) || !options.isSet(programDir) || !options.isSet(outDir)) {
    std::fprintf(stderr, "usage: zv-screenshots --language de|en --program-dir DIR --out DIR\n");
    return 2;
  }
  // An error report would wait for a click no one gives.
  QStringList reports;
  setErrorPresenter([&reports](const QString &text) { reports << text; });
  QDir().mkpath(options.value(outDir));

  SimulatedBox sim;
  Camera camera(options.value(outDir), options.value(language));
  std::unique_ptr<ProgramWindows> program;
  try {
    program = std::make_unique<ProgramWindows>(sim.platform(options.value(programDir), options.value(language)));
    shootMainWindow(camera, &program->mainWindow(), program->session());
    shootRemote(camera, &program->mainWindow(), &program->remoteWindow());
    shootImageChooser(camera, *program);
    shootFirmwareUpdate(camera, *program);
    shootWebUpdate(camera, *program);
    require(reports.isEmpty(), QStringLiteral("error reports: ") + reports.join(QLatin1String(" | ")));
  } catch (const Failure &f) {
    std::fprintf(stderr, "zv-screenshots: %s\n", qPrintable(f.what));
    return 1;
  }
  return 0;
}
