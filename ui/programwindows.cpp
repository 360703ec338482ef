#include "programwindows.h"

#include <QApplication>
#include <QTimer>
#include <functional>

#include "errorreport.h"
#include "languageservice.h"
#include "settingsstore.h"
#include "boxservices.h"
#include "boxsession.h"
#include "firmwareoffer.h"
#include "flashprocedure.h"
#include "ptyrunner.h"
#include "keyrepeatmender.h"
#include "errordialog.h"
#include "firmwarefiledialog.h"
#include "firmwareupdatedialog.h"
#include "mainwindow.h"
#include "remotewindow.h"
#include "updatewindow.h"
#include "updatecheck.h"

// The update check asks and tells through the update window, which its first question
// builds. Once the program ends no window is built any more: an offer is then declined
// and a warning goes to the log only.
class UpdateWindowQuestions : public UpdateQuestions {
 public:
  explicit UpdateWindowQuestions(std::function<UpdateWindow &()> window) : m_window(std::move(window)) {}
  void programEnds() { m_window = nullptr; }
  bool askToDownload(const QString &question) override { return m_window && m_window().askToDownload(question); }
  void showWarning(const QString &text) override {
    if (m_window) m_window().showWarning(text);
  }
  void showDownload() override {
    if (m_window) m_window().showDownload();
  }
  void announceClosing(const QString &text) override {
    if (m_window) m_window().announceClosing(text);
  }

 private:
  std::function<UpdateWindow &()> m_window;
};

ProgramWindows::ProgramWindows(const Platform &platform) : m_platform(platform) {
  installErrorDialog();
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    m_keyRepeatMender = std::make_unique<KeyRepeatMender>();
    qApp->installEventFilter(m_keyRepeatMender.get());
  }
  createServices(platform);
  BoxServices &box = *m_box;
  // The offer exists before the main window, whose start-up handshake already asks it.
  m_mainWindow =
      std::make_unique<MainWindow>(platform, *m_settings, *m_language, box.session(), box, box.firmwareOffer());
  MainWindow *main = m_mainWindow.get();
  // The flash procedure hears of the bootloader from now on, as when the firmware
  // window was built here, although that window is built later.
  box.flashProcedure();
  QObject::connect(&box.updateCheck(), &UpdateCheck::programEndRequested, main, &QWidget::close);
  connectMainWindow();
}

ProgramWindows::~ProgramWindows() {
  // A check that ends with the program builds no window any more.
  m_updateQuestions->programEnds();
  // The windows go before the parts they show.
  m_mainWindow.reset();
  m_box.reset();
  m_language.reset();
  m_settings.reset();
}

BoxSession &ProgramWindows::session() { return m_box->session(); }
HotplugRules &ProgramWindows::hotplug() { return m_box->hotplug(); }
FirmwareOffer &ProgramWindows::firmwareOffer() { return m_box->firmwareOffer(); }
FlashProcedure &ProgramWindows::flashProcedure() { return m_box->flashProcedure(); }
UpdateCheck &ProgramWindows::updateCheck() { return m_box->updateCheck(); }

void ProgramWindows::createServices(const Platform &platform) {
  removeInterruptedSaves(platform.configFile);
  m_settings = std::make_unique<SettingsStore>(platform.configFile);
  // Loaded before any window exists, so that every window is built in this language.
  m_language = std::make_unique<LanguageService>(*m_settings, platform.programDir);
  m_language->start();
  // The windows built on first use keep the language of the start (see below), and so
  // do the texts they, and the parts behind them, show while they run.
  m_language->keepStartLanguageFor(
      {FirmwareUpdateDialog::staticMetaObject.className(), FirmwareFileDialog::staticMetaObject.className(),
       RemoteWindow::staticMetaObject.className(), UpdateWindow::staticMetaObject.className(),
       FlashProcedure::staticMetaObject.className(), PtyProcessRunner::staticMetaObject.className(),
       UpdateCheck::staticMetaObject.className()});
  m_updateQuestions = std::make_unique<UpdateWindowQuestions>([this]() -> UpdateWindow & { return updateWindow(); });
  m_box = std::make_unique<BoxServices>(platform, *m_settings, m_updateQuestions.get());
}

// The firmware windows, the remote window and the update window are built when they
// are first asked for, not at start: building them took a third of the program's
// start-up, and most runs never open them. Nothing of them is seen or heard before
// they are shown; they are built in the language of the start, as if they had been
// built then.
FirmwareUpdateDialog &ProgramWindows::firmwareUpdateDialog() {
  if (!m_firmwareUpdateDialog) {
    MainWindow *main = m_mainWindow.get();
    const QString folder = m_box->firmwareOffer().firmwareFolder();
    m_language->buildInStartLanguage([&] {
      m_firmwareFileDialog = new FirmwareFileDialog(*m_settings, folder, main);
      m_firmwareUpdateDialog =
          new FirmwareUpdateDialog(m_box->firmwareOffer(), m_box->flashProcedure(), *m_firmwareFileDialog, main);
    });
  }
  return *m_firmwareUpdateDialog;
}

FirmwareFileDialog &ProgramWindows::firmwareFileDialog() {
  firmwareUpdateDialog();  // the chooser is built with the window that opens it
  return *m_firmwareFileDialog;
}

RemoteWindow &ProgramWindows::remoteWindow() {
  if (!m_remoteWindow) {
    MainWindow *main = m_mainWindow.get();
    m_language->buildInStartLanguage([&] { m_remoteWindow = new RemoteWindow(m_platform, m_box->session(), main); });
  }
  return *m_remoteWindow;
}

UpdateWindow &ProgramWindows::updateWindow() {
  if (!m_updateWindow) {
    MainWindow *main = m_mainWindow.get();
    m_language->buildInStartLanguage([&] { m_updateWindow = new UpdateWindow(&m_box->updateCheck(), main); });
  }
  return *m_updateWindow;
}

bool ProgramWindows::quitAfterFlash() {
  FlashProcedure &flash = m_box->flashProcedure();
  if (!flash.running()) return false;
  if (m_quitAfterFlash) return true;
  m_quitAfterFlash = true;
  // The firmware window refuses to close while it writes, which makes Qt drop a quit:
  // the quit comes again once the procedure is over, from the message loop.
  QObject::connect(&flash, &FlashProcedure::runningChanged, m_mainWindow.get(), [](bool running) {
    if (!running) QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  });
  return true;
}

void ProgramWindows::connectBootloaderNotice() {
  // A box left in its bootloader by an update that did not finish: the main window
  // offers to write its firmware.
  MainWindow *main = m_mainWindow.get();
  QObject::connect(m_box.get(), &BoxServices::bootloaderWaitingChanged, main,
                   guarded([main](bool waiting) { main->showBootloaderWaiting(waiting); }));
  main->showBootloaderWaiting(m_box->bootloaderWaiting());
}

void ProgramWindows::connectMainWindow() {
  MainWindow *main = m_mainWindow.get();
  connectBootloaderNotice();
  QObject::connect(main, &MainWindow::firmwareUpdateRequested, main, [this] { firmwareUpdateDialog().exec(); });
  QObject::connect(main, &MainWindow::remoteWindowRequested, main,
                   [this, main] { remoteWindow().showCentredOver(main); });
  QObject::connect(main, &MainWindow::updateWindowRequested, main, [this] { updateWindow().showWithStartButton(); });
  QObject::connect(main, &MainWindow::startupCheckDue, &m_box->updateCheck(), &UpdateCheck::checkAutomatically);
}
