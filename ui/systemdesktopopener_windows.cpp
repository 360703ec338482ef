#include "systemdesktopopener.h"

#include <QDesktopServices>

namespace {

// The shell answers at once, also when nothing is registered for the file.
class ShellOpener : public DesktopOpener {
 public:
  bool open(const QUrl &url) override { return QDesktopServices::openUrl(url); }
};

}  // namespace

std::shared_ptr<DesktopOpener> makeSystemDesktopOpener() { return std::make_shared<ShellOpener>(); }
