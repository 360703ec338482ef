// Port choice, handshake and send operations of the main window.
// (Placeholder until the serial link lands: no port is ever opened.)
#include "app/umain.h"
#include "ui_umain.h"

void TMainform::ComPortDeleter::operator()(::ComPort *) const {}
void TMainform::createComPort() {}
bool TMainform::PortConnected() const { return false; }
void TMainform::ComComboBox1Change() {}
void TMainform::ComPortAfterOpen() {}
void TMainform::ComPortAfterClose() {}
int TMainform::WriteBytesToPort(const QByteArray &) { return 0; }
void TMainform::SendEldatCode(int, int) {}
void TMainform::SendIRCode(int, int) {}
