#include "webupdate/Uwebupdate.h"

TFormwebupdate *Formwebupdate = nullptr;

TFormwebupdate::TFormwebupdate(const Platform &platform, QWidget *parent)
    : QWidget(parent, Qt::Window), Platform_(platform) {
  setObjectName(QStringLiteral("Formwebupdate"));
}

TFormwebupdate::~TFormwebupdate() {
  if (Formwebupdate == this)
    Formwebupdate = nullptr;
}

void TFormwebupdate::CheckAutoUpdate() {}
void TFormwebupdate::showStartbutton() {}
