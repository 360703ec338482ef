#include "dialogplacement.h"

#include <QApplication>
#include <QWidget>

#include "buttontexts.h"

QPoint centredDialogPosition(const QRect &activeFrame, const QSize &dialogSize) {
  // Integer division rounds toward zero, as the placement rule asks.
  const int left = activeFrame.left() + (activeFrame.width()) / 2 - dialogSize.width() / 2;
  const int top = activeFrame.top() + (activeFrame.height()) / 2 - dialogSize.height() / 2;
  return {left, top};
}

void placeDialogOver(QWidget *dialog, const QWidget *owner) {
  if (owner) dialog->move(centredDialogPosition(owner->frameGeometry(), dialog->frameGeometry().size()));
}

void placeDialogOverVisibleAncestor(QWidget *dialog) {
  for (QWidget *over = dialog->parentWidget(); over; over = over->parentWidget()) {
    if (over->isVisible()) {
      placeDialogOver(dialog, over);
      return;
    }
  }
}

void centreOver(QWidget *window, const QWidget *owner) {
  if (owner) window->move(owner->frameGeometry().center() - QPoint(window->width() / 2, window->height() / 2));
}

int centredMessageBox(const QString &text, QMessageBox::Icon kind, QMessageBox::StandardButtons buttons) {
  QWidget *active = QApplication::activeWindow();
  QMessageBox box(kind, QCoreApplication::translate("MainWindow", "Zuvanto Configurator"), text, buttons, active);
  box.setTextFormat(Qt::PlainText);
  useOwnButtonTexts(box);
  if (!active) return box.exec();
  box.setWindowModality(Qt::ApplicationModal);
  box.show();  // lays the box out, so that its size is known
  placeDialogOver(&box, active);
  return box.exec();
}
