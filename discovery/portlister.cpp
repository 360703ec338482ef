#include "portlister.h"

#include "portenumerator.h"

QStringList listComPortsByHardwareId(const QString &prefix, PortEnumerator &ports) {
  QStringList names;
  const QList<SerialDeviceInfo> devices = ports.serialDevices();
  for (const SerialDeviceInfo &device : devices) {
    const QString firstId = device.hardwareIds.isEmpty() ? QString() : device.hardwareIds.first();
    // QString::startsWith() says no for a null id even with an empty prefix, and the
    // empty prefix must match devices without a hardware id as well.
    if (!prefix.isEmpty() && !firstId.startsWith(prefix, Qt::CaseSensitive)) continue;
    // An entry without a name could only make the window try to open nothing.
    if (device.portName.isEmpty()) continue;
    names.append(device.portName);
  }
  return names;
}
