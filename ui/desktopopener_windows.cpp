#include "desktopopener.h"

#include <QDesktopServices>

// The shell answers at once, also when nothing is registered for the file.
bool openWithDesktop(const QUrl &url) { return QDesktopServices::openUrl(url); }

void setDesktopOpenFailureHandler(std::function<void(const QUrl &)>) {}
