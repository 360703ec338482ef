// The port list as a view of the boxes plugged in (the core's hot-plug rules): it shows
// the ports they list and opens the port they name, as if the user had chosen it.

#include <QComboBox>

#include "errorreport.h"
#include "boxservices.h"
#include "boxsession.h"
#include "comport.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

void MainWindow::connectHotplugView() {
  // The rules run inside the watcher's event handling, which reports errors itself.
  connect(&m_boxes, &BoxServices::portsRefreshed, this, &MainWindow::refillPortList);
  connect(&m_boxes, &BoxServices::portToOpen, this, &MainWindow::onPortToOpen);
  connect(&m_boxes, &BoxServices::portRemovalHandled, this, &MainWindow::selectOpenPort);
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
  const bool open = m_session.connected();
  ui->portList->setCurrentIndex(open ? ui->portList->findText(m_session.port().portName(), Qt::MatchFixedString) : -1);
}

void MainWindow::onPortToOpen(const QString &port) {
  const int index = ui->portList->findText(port, Qt::MatchFixedString);
  ui->portList->setCurrentIndex(index);
  if (index >= 0) onPortChosen();
}
