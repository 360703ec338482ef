// Plug and unplug of boxes: the watcher's events reach the main window here.
//
// The waits give the system time to create or remove the box's serial port before the
// list is read; they are busy waits, as everywhere on the link.

#include <QComboBox>
#include <optional>

#include "ui/mainwindow.h"
#include "device/busywait.h"
#include "device/comport.h"
#include "discovery/portlister.h"
#include "discovery/hotplugtext.h"
#include "discovery/portenumerator.h"
#include "discovery/usbwatcher.h"
#include "ui_mainwindow.h"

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

void MainWindow::createUsbWatcher() {
  USB = new UsbWatcher(Platform_.makeUsbBackend ? Platform_.makeUsbBackend() : nullptr, this);
  USB->setOnUSBArrival([this](QObject *sender, const QString &port) { onBoxPlugged(sender, port); });
  USB->setOnUSBRemove([this](QObject *sender, const QString &port) { onBoxUnplugged(sender, port); });
}

QStringList MainWindow::listBoxPorts() const {
  QStringList ports;
  if (!Platform_.ports)
    return ports;
  if (listsPortsByHardwareId()) {
    ListComPortsByHardwareId(ports, ZuvantoHardwareIdPrefix, *Platform_.ports);
  } else if (const auto all = Platform_.ports->allSerialPorts()) {
    ports = *all;
  }
  return ports;
}

void MainWindow::refillPortList(const QStringList &ports) {
  ui->portList->clear();
  ui->portList->addItems(ports);
  // A combo box selects its first entry by itself when it fills up. The list shows
  // the port the program is connected to; with none open nothing is selected until
  // a port is chosen.
  selectOpenPort();
}

void MainWindow::selectOpenPort() {
  const bool open = ComPort && ComPort->Connected();
  ui->portList->setCurrentIndex(open ? ui->portList->findText(ComPort->portName(), Qt::MatchFixedString) : -1);
}

QStringList MainWindow::portListEntries() const {
  QStringList entries;
  for (int i = 0; i < ui->portList->count(); ++i)
    entries.append(ui->portList->itemText(i));
  return entries;
}

void MainWindow::onBoxPlugged(QObject *, const QString &Portinfo) {
  if (Portinfo.isEmpty())
    return;
  BusyWait(ArrivalWaitMs, Platform_.ticks.get());
  if (isBox(Portinfo)) {
    const QStringList newList = listBoxPorts();
    QStringList added;
    ListDifference(newList, portListEntries(), added);
    refillPortList(newList);
    if (!added.isEmpty()) {
      const int index = ui->portList->findText(added.first(), Qt::MatchFixedString);
      ui->portList->setCurrentIndex(index);
      if (index >= 0)
        onPortChosen();
    }
  }
  if (isBootloader(Portinfo))
    emit bootloaderArrived();
}

void MainWindow::onBoxUnplugged(QObject *, const QString &Portinfo) {
  if (Portinfo.isEmpty())
    return;
  BusyWait(RemovalWaitMs, Platform_.ticks.get());
  if (!isBox(Portinfo))
    return;
  // Where every serial port of the machine is listed, that listing can fail; the list
  // then stays as it was.
  std::optional<QStringList> ports;
  if (listsPortsByHardwareId() || !Platform_.ports)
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
