#pragma once
// Opening a file or web address with the desktop's opener (xdg-open on Linux, the
// shell on Windows), for Platform::openUrl. Some failures are known at once (there is
// no opener); on Linux others only when the opener gives up a moment later (nothing
// is registered for PDF files, no browser): the failure handler then hears of it.
// (desktopopener_linux.cpp, desktopopener_windows.cpp)

#include <QUrl>
#include <functional>

// False when the address cannot be opened at all.
bool openWithDesktop(const QUrl &url);
// Runs for an address that openWithDesktop() took but the opener could not open.
// One handler for the program (the main window's); an empty one removes it.
void setDesktopOpenFailureHandler(std::function<void(const QUrl &)> handler);
