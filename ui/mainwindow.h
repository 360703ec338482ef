#pragma once
// The main window: it owns the serial port, the USB watcher, the settings file and
// the timers, and holds the state the other windows share (version, device text,
// the Communication flag). Its handlers are spread over several files:
//   ui/mainwindow.cpp              start-up, actions, placement, hints, services
//   ui/mainwindow_language.cpp     language menu and translation
//   ui/mainwindow_link.cpp      port choice, handshake, send operations
//   ui/mainwindow_panel.cpp     the settings panel of the configuration page
//   ui/mainwindow_hotplug.cpp  plug and unplug of boxes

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
class ComPort;
class FirmwareOffer;
class PortOpenError;
class QLabel;
class SettingsStore;
class UsbWatcher;
class QAction;
class QLabel;
class QFileSystemWatcher;
class TranslationState;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  MainWindow(const Platform &platform, FirmwareOffer &offer, QWidget *parent = nullptr);
  ~MainWindow() override;

 signals:
  // updateWindowAction was triggered.
  void updateWindowRequested();
  // startupTimer ran out: the automatic update check is due.
  void startupCheckDue();

 public:
  // --- shared state ----------------------------------------------------------
  qint16 versionMajor = 0;
  quint8 versionMinor = 0;
  QByteArray deviceString;
  UsbWatcher *USB = nullptr;
  QString Language;
  bool Communication = false;

  // --- services for the other windows -----------------------------------------
  int writeToPort(const QByteArray &Ansistr);
  void sendEasyWaveKey(int Channel, int Button);
  void sendInfraredKey(int Address, int Code);
  QString personalDataPath() const;
  SettingsStore &settings() { return *Settings; }
  ::ComPort &port() { return *ComPort; }
  const Platform &platform() const { return Platform_; }
  // The number (1 to 4) of the infrared address button that is down.
  int infraredAddressNumber() const;
  // The extra-contact switch time as the field shows it, in ms.
  int switchTimeValue() const;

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
  void onPortOpened();
  void onPortClosed();

  void onQelCompatibleClicked();
  void onAddressButtonClicked(QObject *Sender);
  void onSwitchTimeChanged();
  void onSwitchTimeSettled();

  void onBoxPlugged(QObject *Sender, const QString &Portinfo);
  void onBoxUnplugged(QObject *Sender, const QString &Portinfo);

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

 signals:
  void firmwareUpdateRequested();
  // The box's bootloader appeared on the bus (the box restarted into it for a write).
  void bootloaderArrived();

 protected:
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  // Hooks kept in the files of their areas (see the list at the top).
  void createComPort();                 // ui/mainwindow_link.cpp
  bool portConnected() const;           // ui/mainwindow_link.cpp
  void runHandshake();                  // ui/mainwindow_link.cpp
  static QString portOpenFailureText(const QString &port, const PortOpenError &e);  // ui/mainwindow_link.cpp
  static void showWhole(QLabel *label, const QString &text);                        // ui/mainwindow_link.cpp
  void applyAddressEnabling();          // ui/mainwindow_panel.cpp
  void connectPanelHandlers();          // ui/mainwindow_panel.cpp
  void createUsbWatcher();              // ui/mainwindow_hotplug.cpp
  QStringList listBoxPorts() const;     // ui/mainwindow_hotplug.cpp
  void refillPortList(const QStringList &ports);  // ui/mainwindow_hotplug.cpp
  void selectOpenPort();                // ui/mainwindow_hotplug.cpp
  QStringList portListEntries() const;  // ui/mainwindow_hotplug.cpp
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
  FirmwareOffer &Offer;
  std::unique_ptr<SettingsStore> Settings;
  struct ComPortDeleter {
    void operator()(::ComPort *) const;
  };
  struct TranslationDeleter {
    void operator()(TranslationState *) const;
  };
  std::unique_ptr<::ComPort, ComPortDeleter> ComPort;
  QFileSystemWatcher *SettingsWatcher = nullptr;
  std::unique_ptr<TranslationState, TranslationDeleter> Translation;
  bool PlacementRestored = false;
  bool PlacementSaved = false;
  QLabel *SettingsNotice = nullptr;  // shown once a settings write could not be saved
};

extern MainWindow *Mainform;

// Hints may hold several lines: each "@" becomes a line break.
QString hintWithLineBreaks(const QString &hint);

// Where a dialog of the given size goes so that its centre lies on the centre of
// the active window's frame (div rounds toward zero).
QPoint centredDialogPosition(const QRect &activeFrame, const QSize &dialogSize);

// A standard message dialog centred over the active window; returns the button chosen.
int centredMessageBox(const QString &text, QMessageBox::Icon kind, QMessageBox::StandardButtons buttons);
