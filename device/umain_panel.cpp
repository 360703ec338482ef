// The settings panel of the configuration page. (Placeholder.)
#include "app/umain.h"
#include "ui_umain.h"

void TMainform::connectPanelHandlers() {}
void TMainform::Label_Qel_CompatibleClick() {}
void TMainform::IR_AdressButton1Click(QObject *) {}
void TMainform::ExtraContactSwitchTimeChange() {}
void TMainform::ChangetimerTimer() {}
