// Plug and unplug of boxes. (Placeholder until the watcher lands.)
#include "app/umain.h"
#include "ui_umain.h"

void TMainform::createUsbWatcher() {}
QStringList TMainform::listBoxPorts() const { return {}; }
void TMainform::USBArrival(QObject *, const QString &) {}
void TMainform::USBRemove(QObject *, const QString &) {}
