#pragma once
// The port lister: which serial ports belong to the boxes plugged in right now.

#include <QString>
#include <QStringList>

class PortEnumerator;

// The port name of every serial device whose FIRST hardware id begins with prefix
// (exact, case-sensitive; the box's is hardwareIdPrefix(BoxUsbId) of usbidentity.h), in
// the system's order, unsorted and with duplicates kept. An empty prefix matches every
// device, also one without a hardware id. A matching device whose port name cannot be
// read is left out.
QStringList listComPortsByHardwareId(const QString &prefix, PortEnumerator &ports);
