// Plug and unplug of boxes: the watcher's events reach the main window here.
//
// The waits give the system time to create or remove the box's serial port before the
// list is read; they are busy waits, as everywhere on the link.

#include <QComboBox>
#include <optional>

#include "app/umain.h"
#include "device/busywait.h"
#include "device/comport.h"
#include "discovery/Ucomlister.h"
#include "discovery/hotplugtext.h"
#include "discovery/portenumerator.h"
#include "discovery/uUsb.h"
#include "firmware/uFormFirmwareUpdate.h"
#include "ui_umain.h"

namespace {
constexpr quint32 ArrivalWaitMs = 1800;
constexpr quint32 RemovalWaitMs = 800;

bool isBox(const QString &path) {
  return HexValueAfter(QStringLiteral("VID_"), path) == 0x2C4E && HexValueAfter(QStringLiteral("PID_"), path) == 0x7D31;
}

bool isBootloader(const QString &path) {
  return HexValueAfter(QStringLiteral("VID_"), path) == 0x03EB && HexValueAfter(QStringLiteral("PID_"), path) == 0x2FE4;
}
}  // namespace

void TMainform::createUsbWatcher() {
  USB = new TComponentUSB(Platform_.makeUsbBackend ? Platform_.makeUsbBackend() : nullptr, this);
  USB->setOnUSBArrival([this](QObject *sender, const QString &port) { USBArrival(sender, port); });
  USB->setOnUSBRemove([this](QObject *sender, const QString &port) { USBRemove(sender, port); });
}

QStringList TMainform::listBoxPorts() const {
  QStringList ports;
  if (!Platform_.ports)
    return ports;
  if (IsWindows10OrLater()) {
    ListComPortsByHardwareId(ports, ZuvantoHardwareIdPrefix, *Platform_.ports);
  } else if (const auto all = Platform_.ports->allSerialPorts()) {
    ports = *all;
  }
  return ports;
}

void TMainform::refillPortList(const QStringList &ports) {
  ui->ComComboBox1->clear();
  ui->ComComboBox1->addItems(ports);
  // A combo box selects its first entry by itself when it fills up. The list shows
  // the port the program is connected to; with none open nothing is selected until
  // a port is chosen.
  selectOpenPort();
}

void TMainform::selectOpenPort() {
  const bool open = ComPort && ComPort->Connected();
  ui->ComComboBox1->setCurrentIndex(open ? ui->ComComboBox1->findText(ComPort->portName(), Qt::MatchFixedString) : -1);
}

QStringList TMainform::portListEntries() const {
  QStringList entries;
  for (int i = 0; i < ui->ComComboBox1->count(); ++i)
    entries.append(ui->ComComboBox1->itemText(i));
  return entries;
}

void TMainform::USBArrival(QObject *, const QString &Portinfo) {
  if (Portinfo.isEmpty())
    return;
  BusyWait(ArrivalWaitMs, Platform_.ticks.get());
  if (isBox(Portinfo)) {
    const QStringList newList = listBoxPorts();
    QStringList added;
    ListDifference(newList, portListEntries(), added);
    refillPortList(newList);
    if (!added.isEmpty()) {
      const int index = ui->ComComboBox1->findText(added.first(), Qt::MatchFixedString);
      ui->ComComboBox1->setCurrentIndex(index);
      if (index >= 0)
        ComComboBox1Change();
    }
  }
  if (isBootloader(Portinfo) && FormFirmwareUpdate)
    FormFirmwareUpdate->Bootloader_Ready = true;
}

void TMainform::USBRemove(QObject *, const QString &Portinfo) {
  if (Portinfo.isEmpty())
    return;
  BusyWait(RemovalWaitMs, Platform_.ticks.get());
  if (!isBox(Portinfo))
    return;
  // Where every serial port of the machine is listed, that listing can fail; the list
  // then stays as it was.
  std::optional<QStringList> ports;
  if (IsWindows10OrLater() || !Platform_.ports)
    ports = listBoxPorts();
  else
    ports = Platform_.ports->allSerialPorts();
  if (ports)
    refillPortList(*ports);
  // Only the box that went away loses its connection: another box that is still
  // plugged in stays connected. Without a fresh list nobody can tell, so the port closes.
  if (ComPort->Connected() && !(ports && ports->contains(ComPort->portName(), Qt::CaseInsensitive))) {
    try {
      ComPort->Close();
    } catch (const std::exception &) {
    }
  }
  selectOpenPort();
}
