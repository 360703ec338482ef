#include "systemdesktopopener.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

namespace {

class XdgOpener : public DesktopOpener {
 public:
  bool open(const QUrl &url) override {
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) return false;
    // Not detached: xdg-open tells by its exit status whether it found a program (it
    // may also stay until that program ends, as it does outside a desktop environment).
    auto *run = new QProcess(this);
    run->setStandardOutputFile(QProcess::nullDevice());
    run->setStandardErrorFile(QProcess::nullDevice());
    connect(run, &QProcess::finished, this, [this, run, url](int exitCode, QProcess::ExitStatus status) {
      run->deleteLater();
      if (status != QProcess::NormalExit || exitCode != 0) emit openFailed(url);
    });
    run->start(opener, {url.toString(QUrl::FullyEncoded)});
    if (!run->waitForStarted(5000)) {
      delete run;
      return false;
    }
    return true;
  }
};

}  // namespace

std::shared_ptr<DesktopOpener> makeSystemDesktopOpener() { return std::make_shared<XdgOpener>(); }
