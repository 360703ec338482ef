#pragma once
// The composition root: the one place that creates the program's parts in the order
// the program needs and owns them. The settings store and the language service come
// first (the catalogue is loaded before any window's texts), then the box services
// (the session, the hot-plug rules, the firmware offer, the flash procedure and the
// update check: core/boxservices.h), then the main window. The other windows are built
// when first asked for, in the language of the start; the update window also when the
// update check first has something to ask or tell.
// The windows get what they need from here and learn of one another only through what
// is wired here. main() and the tests build the program through this same class.

#include <memory>

#include "platform.h"

class BoxServices;
class BoxSession;
class FirmwareOffer;
class FlashProcedure;
class FirmwareFileDialog;
class FirmwareUpdateDialog;
class HotplugRules;
class KeyRepeatMender;
class LanguageService;
class MainWindow;
class RemoteWindow;
class SettingsStore;
class UpdateCheck;
class UpdateWindowQuestions;
class UpdateWindow;

class ProgramWindows {
 public:
  explicit ProgramWindows(const Platform &platform);
  ~ProgramWindows();
  ProgramWindows(const ProgramWindows &) = delete;
  ProgramWindows &operator=(const ProgramWindows &) = delete;

  SettingsStore &settings() { return *m_settings; }
  LanguageService &language() { return *m_language; }
  BoxServices &boxServices() { return *m_box; }
  BoxSession &session();
  HotplugRules &hotplug();
  FirmwareOffer &firmwareOffer();
  FlashProcedure &flashProcedure();
  UpdateCheck &updateCheck();
  MainWindow &mainWindow() { return *m_mainWindow; }
  // Built when first asked for (see programwindows.cpp).
  FirmwareUpdateDialog &firmwareUpdateDialog();
  RemoteWindow &remoteWindow();
  FirmwareFileDialog &firmwareFileDialog();
  UpdateWindow &updateWindow();

  // While a firmware update runs: ends the program once it is over, and returns true.
  // Otherwise returns false and does nothing.
  bool quitAfterFlash();

 private:
  void createServices(const Platform &platform);
  void connectMainWindow();
  void connectBootloaderNotice();

  // The update check's questions, answered by the update window (built on the first).
  std::unique_ptr<UpdateWindowQuestions> m_updateQuestions;
  std::unique_ptr<KeyRepeatMender> m_keyRepeatMender;
  std::unique_ptr<SettingsStore> m_settings;
  std::unique_ptr<LanguageService> m_language;
  std::unique_ptr<BoxServices> m_box;
  Platform m_platform;  // for the windows built later
  std::unique_ptr<MainWindow> m_mainWindow;
  // The other windows are children of the main window and go with it.
  FirmwareUpdateDialog *m_firmwareUpdateDialog = nullptr;
  RemoteWindow *m_remoteWindow = nullptr;
  FirmwareFileDialog *m_firmwareFileDialog = nullptr;
  UpdateWindow *m_updateWindow = nullptr;
  bool m_quitAfterFlash = false;
};
