/*
 * Sends error text to a replaceable presenter, or to a critical message box over the active window
 * when none is set; runGuarded reports any exception that escapes.
 */
#include "app/errorreport.h"

#include <QApplication>
#include <QMessageBox>

namespace {
ErrorPresenter &presenter() {
  static ErrorPresenter p;
  return p;
}

void showMessageBox(const QString &text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Zuvanto Configurator"), text,
                  QMessageBox::Ok, QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}
}  // namespace

QString errorReportText(const QString &message) {
  // "Failed" becomes "Failed.", while "Done!" and "Saved." stay as they are.
  if (message.isEmpty() || message.back().unicode() > u'.')
    return message + u'.';
  return message;
}

ErrorPresenter setErrorPresenter(ErrorPresenter p) {
  // The old presenter is returned so the caller can put it back.
  std::swap(presenter(), p);
  return p;
}

void ShowErrorReport(const QString &message) {
  const QString text = errorReportText(message);
  if (presenter())
    presenter()(text);
  else
    showMessageBox(text);
}

void runGuarded(const std::function<void()> &f) {
  try {
    f();
  } catch (const std::exception &e) {
    ShowErrorReport(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowErrorReport(QStringLiteral("Unknown error"));
  }
}
