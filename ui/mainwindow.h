#pragma once
// The main window: a view of the box session (device/boxsession.h), the boxes plugged
// in (core/boxservices.h), the firmware offer, the settings store and the language
// service, all of which it is given; it owns only its timers. What other
// windows must do (show themselves, the check for a program update) it asks for by
// its signals; what they need they get from the core, not from here. Its handlers are spread over several files:
//   ui/mainwindow.cpp              start-up, actions, placement, hints
//   ui/mainwindow_language.cpp     language menu and translation
//   ui/mainwindow_link.cpp         the session's state on screen, the port choice
//   ui/mainwindow_panel.cpp        the settings panel of the configuration page
//   ui/mainwindow_hotplug.cpp      the port list as the core refreshes it

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "platform.h"

namespace Ui {
class MainWindow;
}
class BoxSession;
class FirmwareOffer;
class BoxServices;
class LanguageService;
class QLabel;
class SettingsStore;
class QAction;
class QToolButton;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  MainWindow(const Platform &platform, SettingsStore &settings, LanguageService &language, BoxSession &session,
             BoxServices &boxes, FirmwareOffer &offer, QWidget *parent = nullptr);
  ~MainWindow() override;

  // A box waits in its bootloader (no firmware update is running): the start page says
  // so and, with the firmware offer, offers the update for it.
  void showBootloaderWaiting(bool waiting);

 signals:
  void firmwareUpdateRequested();
  void remoteWindowRequested();
  void updateWindowRequested();
  // Two seconds after start: time to look for a program update.
  void startupCheckDue();

 protected:
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  // --- handlers ----------------------------------------------------------------
  void onCreated();
  void onShowing();
  void showFirmwareUpdate();
  void openManual();
  void showUpdateWindow();
  void openWebsite();
  void showRemoteWindow();
  void onStartupTimer();

  void onPortChosen();
  void onPortClosed();

  void onQelCompatibleClicked();
  void onAddressButtonClicked(int number);
  // Sends a switch time whose wait still runs, at once (the window closes, or the box
  // is about to leave for its bootloader).
  void sendPendingSwitchTime();

  void onPortToOpen(const QString &port);

  void chooseGerman();
  void chooseEnglish();
  // The language service's choice on screen: menu check marks and every text.
  void showLanguage();
  void showFirmwareOffer(bool offered);
  void nameControls();  // ui/mainwindow_language.cpp

  // Hooks kept in the files of their areas (see the list at the top).
  void connectSessionView();                                     // ui/mainwindow_link.cpp
  void showHandshakeStart();                                     // ui/mainwindow_link.cpp
  void showNotConnected();                                       // ui/mainwindow_link.cpp
  void showDeviceText(const QByteArray &text);                   // ui/mainwindow_link.cpp
  void showVersion(int major, int minor);                        // ui/mainwindow_link.cpp
  void onHandshakeFailed();                                      // ui/mainwindow_link.cpp
  void showLinkState();                                          // ui/mainwindow_link.cpp
  void createLinkNotice();                                       // ui/mainwindow_link.cpp
  void showLinkNotice();                                         // ui/mainwindow_link.cpp
  static void showWhole(QLabel *label, const QString &text);     // ui/mainwindow_link.cpp
  void applyAddressEnabling();                                   // ui/mainwindow_panel.cpp
  QList<QToolButton *> addressButtons() const;                   // 1..4, ui/mainwindow_panel.cpp
  void connectPanelHandlers();                                   // ui/mainwindow_panel.cpp
  bool moveAddressFocus(QObject *watched, QEvent *event);        // ui/mainwindow_panel.cpp
  bool focusAddressOnMnemonic(QObject *watched, QEvent *event);  // ui/mainwindow_panel.cpp
  void connectHotplugView();                                     // ui/mainwindow_hotplug.cpp
  void refillPortList(const QStringList &ports);                 // ui/mainwindow_hotplug.cpp
  void selectOpenPort();                                         // ui/mainwindow_hotplug.cpp
  void connectHandlers();
  // The start page's gradient and the compatible-mode box's pictures, drawn without
  // style sheets, which are slow to set up.
  void setUpAppearance();
  void showRemoteActionOnButton();
  void showConfigurationPage(bool show);
  void showTitle();  // the program's name and version
  void restorePlacement();
  void savePlacement();
  void showSettingsNotice();  // also after a language change
  void createSettingsNotice();
  void fitSettingsNotice();
  QString manualFileName() const;
  QUrl manualUrl() const;
  QUrl websiteUrl() const;
  void tellNotOpened(const QUrl &url);

  Platform m_platform;
  BoxSession &m_session;
  BoxServices &m_boxes;
  FirmwareOffer &m_offer;
  SettingsStore &m_settings;
  LanguageService &m_language;
  Ui::MainWindow *ui;  // the components, by their design names
  QTimer *m_startupTimer = nullptr;
  bool m_placementRestored = false;
  bool m_placementSaved = false;
  QLabel *m_settingsNotice = nullptr;
  int m_settingsStripHeight =
      0;  // the height the window grew by for the notice  // shown once a settings write could not be saved

  // What keeps a box from being used, said whole on the start page under the status
  // (the status label itself is too small for it). Kept as its parts, so that a
  // language switch says it again in the new language.
  QString linkProblemText() const;  // ui/mainwindow_link.cpp
  bool m_bootloaderWaiting = false;
  QLabel *m_linkNotice = nullptr;
  QToolButton *m_bootloaderUpdateButton = nullptr;
};

// Hints may hold several lines: each "@" becomes a line break.
QString hintWithLineBreaks(const QString &hint);
