#pragma once
// The main window: a view of the box session (device/boxsession.h) and of the
// hot-plug rules (discovery/hotplugrules.h), which it is given; it owns the settings
// file and the timers. What other windows must do (show themselves, the check for a
// program update) it asks for by its signals. Its handlers are spread over several files:
//   ui/mainwindow.cpp              start-up, actions, placement, hints, services
//   ui/mainwindow_language.cpp     language menu and translation
//   ui/mainwindow_link.cpp         the session's state on screen, the port choice
//   ui/mainwindow_panel.cpp        the settings panel of the configuration page
//   ui/mainwindow_hotplug.cpp      the port list as the hot-plug rules refresh it

#include <QByteArray>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/platform.h"

namespace Ui {
class MainWindow;
}
class BoxSession;
class FirmwareOffer;
class ComPort;
class HotplugRules;
class QLabel;
class SettingsStore;
class QAction;
class QLabel;
class QFileSystemWatcher;
class TranslationState;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  MainWindow(const Platform &platform, BoxSession &session, HotplugRules &hotplug, FirmwareOffer &offer,
             QWidget *parent = nullptr);
  ~MainWindow() override;

  QString Language;

  // --- services for the other windows -----------------------------------------
  // The box's version, as the firmware windows read it from here.
  const qint16 &versionMajor;
  const quint8 &versionMinor;
  int writeToPort(const QByteArray &bytes);
  QString personalDataPath() const;
  SettingsStore &settings() { return *Settings; }
  ComPort &port();
  BoxSession &session() { return Session; }
  const Platform &platform() const { return Platform_; }
  // The extra-contact switch time as the field shows it, in ms.
  int switchTimeValue() const;

 signals:
  void firmwareUpdateRequested();
  void remoteWindowRequested();
  void updateWindowRequested();
  // Two seconds after start: time to look for a program update.
  void startupCheckDue();

 public:

  // --- handlers ----------------------------------------------------------------
  void onCreated();
  void onShowing();
  void showFirmwareUpdate();
  void openManual();
  void showUpdateWindow();
  void openWebsite();
  void showRemoteWindow();
  void onStartupTimer();
  bool listsPortsByHardwareId() const;

  void onPortChosen();
  void onPortClosed();

  void onQelCompatibleClicked();
  void onAddressButtonClicked(QObject *Sender);
  void onSwitchTimeChanged();
  void onSwitchTimeSettled();

  void onPortToOpen(const QString &port);

  void chooseGerman();
  void chooseEnglish();
  void setLanguage(const QString &code, bool initial);

  // Hands the offer the link's current state and lets it re-evaluate (the offer
  // answers through showFirmwareOffer).
  void updateFirmwareOffer();
  void showFirmwareOffer(bool offered);

  Ui::MainWindow *ui;  // the components, by their design names
  QTimer *startupTimer = nullptr;
  QTimer *switchTimeDebounce = nullptr;

 protected:
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  // Hooks kept in the files of their areas (see the list at the top).
  void connectSessionView();            // ui/mainwindow_link.cpp
  bool portConnected() const;           // ui/mainwindow_link.cpp
  void showHandshakeStart();            // ui/mainwindow_link.cpp
  void showNotConnected();              // ui/mainwindow_link.cpp
  void showDeviceText(const QByteArray &text);  // ui/mainwindow_link.cpp
  void showVersion(int major, int minor);       // ui/mainwindow_link.cpp
  void onHandshakeFinished();           // ui/mainwindow_link.cpp
  static QString portOpenFailureText(const QString &port, int cause, const QString &systemText);  // ui/mainwindow_link.cpp
  static void showWhole(QLabel *label, const QString &text);                        // ui/mainwindow_link.cpp
  void applyAddressEnabling();          // ui/mainwindow_panel.cpp
  void connectPanelHandlers();          // ui/mainwindow_panel.cpp
  void connectHotplugView();            // ui/mainwindow_hotplug.cpp
  void refillPortList(const QStringList &ports);  // ui/mainwindow_hotplug.cpp
  void selectOpenPort();                // ui/mainwindow_hotplug.cpp
  void setupTranslation();              // ui/mainwindow_language.cpp
  void connectHandlers();
  void showRemoteActionOnButton();
  void showConfigurationPage(bool show);
  void restorePlacement();
  void savePlacement();
  void showSettingsNotice();  // also after a language change
  void watchSettingsFile();
  QString manualFileName() const;
  void passLinkStateToOffer();

  Platform Platform_;
  BoxSession &Session;
  HotplugRules &Hotplug;
  FirmwareOffer &Offer;
  std::unique_ptr<SettingsStore> Settings;
  struct TranslationDeleter {
    void operator()(TranslationState *) const;
  };
  QFileSystemWatcher *SettingsWatcher = nullptr;
  std::unique_ptr<TranslationState, TranslationDeleter> Translation;
  bool PlacementRestored = false;
  bool PlacementSaved = false;
  bool BeingDestroyed = false;
  QLabel *SettingsNotice = nullptr;  // shown once a settings write could not be saved
};

// Hints may hold several lines: each "@" becomes a line break.
QString hintWithLineBreaks(const QString &hint);

// Where a dialog of the given size goes so that its centre lies on the centre of
// the active window's frame (div rounds toward zero).
QPoint centredDialogPosition(const QRect &activeFrame, const QSize &dialogSize);

// A standard message dialog centred over the active window; returns the button chosen.
int centredMessageBox(const QString &text, QMessageBox::Icon kind, QMessageBox::StandardButtons buttons);
