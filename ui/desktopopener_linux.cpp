#include "desktopopener.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

namespace {
std::function<void(const QUrl &)> &failureHandler() {
  static std::function<void(const QUrl &)> handler;
  return handler;
}

void reportFailure(const QUrl &url) {
  if (failureHandler()) failureHandler()(url);
}
}  // namespace

void setDesktopOpenFailureHandler(std::function<void(const QUrl &)> handler) { failureHandler() = std::move(handler); }

bool openWithDesktop(const QUrl &url) {
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (opener.isEmpty()) return false;
  // Not detached: xdg-open tells by its exit status whether it found a program (it
  // may also stay until that program ends, as it does outside a desktop environment).
  auto *run = new QProcess(QCoreApplication::instance());
  run->setStandardOutputFile(QProcess::nullDevice());
  run->setStandardErrorFile(QProcess::nullDevice());
  QObject::connect(run, &QProcess::finished, run, [run, url](int exitCode, QProcess::ExitStatus status) {
    run->deleteLater();
    if (status != QProcess::NormalExit || exitCode != 0) reportFailure(url);
  });
  run->start(opener, {url.toString(QUrl::FullyEncoded)});
  if (!run->waitForStarted(5000)) {
    delete run;
    return false;
  }
  return true;
}
