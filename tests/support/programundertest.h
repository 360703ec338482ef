#pragma once
// The program a test runs: built through the composition root, as main() builds it,
// and kept here so that the test's helpers reach its windows and parts.

#include <memory>

#include "languageservice.h"
#include "platform.h"
#include "settingsstore.h"
#include "boxsession.h"
#include "hotplugrules.h"
#include "mainwindow.h"
#include "programwindows.h"
#include "remotewindow.h"

inline std::unique_ptr<ProgramWindows> &programUnderTest() {
  static std::unique_ptr<ProgramWindows> program;
  return program;
}

inline void createProgramWindows(const Platform &platform) {
  programUnderTest() = std::make_unique<ProgramWindows>(platform);
}

// Also when the main window has gone by itself.
inline void destroyProgramWindows() { programUnderTest().reset(); }

inline ProgramWindows &program() { return *programUnderTest(); }
inline MainWindow *mainWindow() { return programUnderTest() ? &programUnderTest()->mainWindow() : nullptr; }
inline RemoteWindow *remoteWindow() { return programUnderTest() ? &programUnderTest()->remoteWindow() : nullptr; }
inline BoxSession &session() { return programUnderTest()->session(); }
