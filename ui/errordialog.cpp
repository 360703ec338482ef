#include "errordialog.h"

#include <QApplication>
#include <QMessageBox>

#include "errorreport.h"
#include "buttontexts.h"

namespace {
void showMessageBox(const QString &text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Zuvanto Configurator"), text, QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  useOwnButtonTexts(box);
  box.exec();
}
}  // namespace

void installErrorDialog() { setStandardErrorPresenter(showMessageBox); }
