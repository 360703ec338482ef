#include "remote/uRemote.h"

TFormRemote *FormRemote = nullptr;

TFormRemote::TFormRemote(const Platform &platform, QWidget *parent)
    : QWidget(parent, Qt::Window), Platform_(platform) {
  setObjectName(QStringLiteral("FormRemote"));
}

TFormRemote::~TFormRemote() {
  if (FormRemote == this)
    FormRemote = nullptr;
}

void TFormRemote::showCentredOver(QWidget *owner) {
  if (owner) {
    const QRect frame = owner->frameGeometry();
    move(frame.center() - QPoint(width() / 2, height() / 2));
  }
  show();
  raise();
  activateWindow();
}
