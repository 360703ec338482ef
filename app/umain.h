#pragma once
// The main window: it owns the serial port, the USB watcher, the settings file and
// the timers, and holds the state the other windows share (version, device text,
// the Communication flag). Its handlers are spread over several files:
//   app/umain.cpp              start-up, actions, placement, hints, services
//   app/umain_language.cpp     language menu and translation
//   device/umain_link.cpp      port choice, handshake, send operations
//   device/umain_panel.cpp     the settings panel of the configuration page
//   discovery/umain_hotplug.cpp  plug and unplug of boxes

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
class TMainform;
}
class ComPort;
class PortOpenError;
class QLabel;
class SettingsStore;
class TComponentUSB;
class QAction;
class QLabel;
class QFileSystemWatcher;
class TranslationState;

class TMainform : public QWidget {
  Q_OBJECT

 public:
  explicit TMainform(const Platform &platform, QWidget *parent = nullptr);
  ~TMainform() override;

  // --- shared state ----------------------------------------------------------
  qint16 Version_Major = 0;
  quint8 Version_Minor = 0;
  QByteArray DeviceString;
  TComponentUSB *USB = nullptr;
  QString Language;
  bool Communication = false;

  // --- services for the other windows -----------------------------------------
  int WriteBytesToPort(const QByteArray &Ansistr);
  void SendEldatCode(int Channel, int Button);
  void SendIRCode(int Address, int Code);
  QString PersonalDatapath() const;
  SettingsStore &settings() { return *Settings; }
  ::ComPort &port() { return *ComPort; }
  const Platform &platform() const { return Platform_; }
  // The number (1 to 4) of the infrared address button that is down.
  int InfraredAddressNumber() const;
  // The extra-contact switch time as the field shows it, in ms.
  int ExtraContactSwitchTimeValue() const;

  // --- handlers ----------------------------------------------------------------
  void FormCreate();
  void FormShow();
  void Action_FirmwareUpdateExecute();
  void Action_PDFHelpExecute();
  void Action_WebupdateExecute();
  void Action_ShowWebsiteExecute();
  void ActionRemoteExecute();
  void StartupTimerTimer();
  bool IsWindows10OrLater() const;

  void ComComboBox1Change();
  void ComPortAfterOpen();
  void ComPortAfterClose();

  void Label_Qel_CompatibleClick();
  void IR_AdressButton1Click(QObject *Sender);
  void ExtraContactSwitchTimeChange();
  void ChangetimerTimer();

  void USBArrival(QObject *Sender, const QString &Portinfo);
  void USBRemove(QObject *Sender, const QString &Portinfo);

  void German1Click();
  void English1Click();
  void SetLanguage(const QString &code, bool initial);

  // Re-evaluates whether a firmware update is offered (action enabled, Updatebutton shown).
  void UpdateFirmwareOffer();
  void showFirmwareOffer(bool offered);
  std::function<int()> imageSearch() const;
  bool flashExplicit() const;

  Ui::TMainform *ui;  // the components, by their design names
  QTimer *StartupTimer = nullptr;
  QTimer *Changetimer = nullptr;

 protected:
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  // Hooks kept in the files of their areas (see the list at the top).
  void createComPort();                 // device/umain_link.cpp
  bool PortConnected() const;           // device/umain_link.cpp
  void runHandshake();                  // device/umain_link.cpp
  static QString portOpenFailureText(const QString &port, const PortOpenError &e);  // device/umain_link.cpp
  static void showWhole(QLabel *label, const QString &text);                        // device/umain_link.cpp
  void applyAddressEnabling();          // device/umain_panel.cpp
  void connectPanelHandlers();          // device/umain_panel.cpp
  void createUsbWatcher();              // discovery/umain_hotplug.cpp
  QStringList listBoxPorts() const;     // discovery/umain_hotplug.cpp
  void refillPortList(const QStringList &ports);  // discovery/umain_hotplug.cpp
  void selectOpenPort();                // discovery/umain_hotplug.cpp
  QStringList portListEntries() const;  // discovery/umain_hotplug.cpp
  void setupTranslation();              // app/umain_language.cpp
  void connectHandlers();
  void showRemoteActionOnButton();
  void showConfigurationPage(bool show);
  void restorePlacement();
  void savePlacement();
  void showSettingsNotice();  // also after a language change
  void watchSettingsFile();
  QString manualFileName() const;

  Platform Platform_;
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

extern TMainform *Mainform;

// Hints may hold several lines: each "@" becomes a line break.
QString hintWithLineBreaks(const QString &hint);

// Where a dialog of the given size goes so that its centre lies on the centre of
// the active window's frame (div rounds toward zero).
QPoint centredDialogPosition(const QRect &activeFrame, const QSize &dialogSize);

// A standard message dialog centred over the active window; returns the button chosen.
int CenteredMessageDlg(const QString &text, QMessageBox::Icon kind, QMessageBox::StandardButtons buttons);
