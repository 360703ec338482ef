#include "ui/errordialog.h"

#include <QApplication>
#include <QMessageBox>

#include "app/errorreport.h"

namespace {
void showMessageBox(const QString &text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Zuvanto Configurator"), text,
                  QMessageBox::Ok, QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}
}  // namespace

void installErrorDialog() { setStandardErrorPresenter(showMessageBox); }
