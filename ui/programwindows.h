#pragma once
// The composition root: the one place that creates the program's parts in the order
// the program needs and owns them. The settings store and the language service come
// first (the catalogue is loaded before any window's texts), then the box session and
// the hot-plug rules, then the five windows; each window's creation handler runs before the next window
// exists. The windows learn of one another only through what is wired here. main()
// and the tests build the program through this same class.

#include <memory>

#include "platform.h"

class BoxSession;
class FirmwareOffer;
class FlashProcedure;
class FirmwareFileDialog;
class FirmwareUpdateDialog;
class HotplugRules;
class LanguageService;
class MainWindow;
class RemoteWindow;
class SettingsStore;
class UpdateCheck;
class UpdateWindow;

class ProgramWindows {
 public:
  explicit ProgramWindows(const Platform &platform);
  ~ProgramWindows();
  ProgramWindows(const ProgramWindows &) = delete;
  ProgramWindows &operator=(const ProgramWindows &) = delete;

  SettingsStore &settings() { return *m_settings; }
  LanguageService &language() { return *m_language; }
  BoxSession &session() { return *m_session; }
  HotplugRules &hotplug() { return *m_hotplug; }
  FirmwareOffer &firmwareOffer() { return *m_firmwareOffer; }
  FlashProcedure &flashProcedure() { return *m_flashProcedure; }
  UpdateCheck &updateCheck() { return *m_updateCheck; }
  MainWindow &mainWindow() { return *m_mainWindow; }
  FirmwareUpdateDialog &firmwareUpdateDialog() { return *m_firmwareUpdateDialog; }
  RemoteWindow &remoteWindow() { return *m_remoteWindow; }
  FirmwareFileDialog &firmwareFileDialog() { return *m_firmwareFileDialog; }
  UpdateWindow &updateWindow() { return *m_updateWindow; }

 private:
  void createServices(const Platform &platform);
  void createFirmwareWindows(const Platform &platform);
  void connectMainWindow();
  void connectBootloaderNotice();

  std::unique_ptr<SettingsStore> m_settings;
  std::unique_ptr<LanguageService> m_language;
  std::unique_ptr<BoxSession> m_session;
  std::unique_ptr<HotplugRules> m_hotplug;
  // The offer exists before the main window, whose start-up handshake already asks it.
  std::unique_ptr<FirmwareOffer> m_firmwareOffer;
  std::unique_ptr<MainWindow> m_mainWindow;
  // The other windows are children of the main window and go with it.
  FirmwareUpdateDialog *m_firmwareUpdateDialog = nullptr;
  RemoteWindow *m_remoteWindow = nullptr;
  FirmwareFileDialog *m_firmwareFileDialog = nullptr;
  UpdateWindow *m_updateWindow = nullptr;
  FlashProcedure *m_flashProcedure = nullptr;
  UpdateCheck *m_updateCheck = nullptr;
};
