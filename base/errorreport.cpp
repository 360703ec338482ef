#include "errorreport.h"

#include <QDebug>

namespace {
ErrorPresenter &presenter() {
  static ErrorPresenter p;
  return p;
}

// The user interface installs the message box here; the core never opens a window.
ErrorPresenter &standardPresenter() {
  static ErrorPresenter p;
  return p;
}
}  // namespace

QString errorReportText(const QString &message) {
  if (message.isEmpty() || message.back().unicode() > u'.') return message + u'.';
  return message;
}

ErrorPresenter setErrorPresenter(ErrorPresenter p) {
  std::swap(presenter(), p);
  return p;
}

void setStandardErrorPresenter(ErrorPresenter p) { standardPresenter() = std::move(p); }

void showErrorReport(const QString &message) {
  const QString text = errorReportText(message);
  if (presenter())
    presenter()(text);
  else if (standardPresenter())
    standardPresenter()(text);
  else
    qWarning().noquote() << text;
}

void runGuarded(const std::function<void()> &f) {
  try {
    f();
  } catch (const std::exception &e) {
    showErrorReport(QString::fromUtf8(e.what()));
  } catch (...) {
    showErrorReport(QStringLiteral("Unknown error"));
  }
}
