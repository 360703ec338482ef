// The settings panel of the configuration page. (Placeholder.)
#include "app/umain.h"
#include "ui_umain.h"

void TMainform::connectPanelHandlers() {}
void TMainform::Label_Qel_CompatibleClick() {}
void TMainform::IR_AdressButton1Click(QObject *) {}
void TMainform::ExtraContactSwitchTimeChange() {}
void TMainform::ChangetimerTimer() {}

void TMainform::applyAddressEnabling() {
  const bool enabled = !ui->Label_Qel_Compatible->isChecked();
  for (QWidget *w : {static_cast<QWidget *>(ui->IR_AdressButton1), static_cast<QWidget *>(ui->IR_AdressButton2),
                     static_cast<QWidget *>(ui->IR_AdressButton3), static_cast<QWidget *>(ui->IR_AdressButton4),
                     static_cast<QWidget *>(ui->Label_Infrared_address)})
    w->setEnabled(enabled);
}
