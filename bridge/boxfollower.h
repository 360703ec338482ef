#pragma once
// The box as the bridge sees it: the one box plugged in (or the one on the port asked
// for), opened and handshaken through the same core the window and zuvanto-ctl stand
// on, and followed through hot-plug by the core's hot-plug rules: pulled, the port closes;
// plugged in again, it is opened and handshaken again.

#include <QObject>
#include <QString>

#include "boxservices.h"
#include "boxsession.h"

class BoxFollower : public QObject {
  Q_OBJECT

 public:
  // wantedPort: only this port is opened; empty: the box plugged in.
  BoxFollower(BoxServices &services, const QString &wantedPort, QObject *parent = nullptr);

  // Opens the box plugged in now, if there is one; hot-plug is followed from the
  // construction on.
  void start();

  BoxSession &session() { return m_services.session(); }
  const BoxState &state() const { return m_services.session().state(); }
  bool usable() const { return state().usable; }
  // The id of the box connected last (see boxid.h); empty before the first.
  const QString &boxId() const { return m_boxId; }
  // The USB instance (serial number, else place on the bus) the id was made from.
  const QString &usbInstance() const { return m_usbInstance; }

 signals:
  // A handshake found the box usable; its state is session().state().
  void boxReady();
  // The box stopped being usable (pulled, or its port closed).
  void boxLost();

 private:
  void openPort(const QString &port);
  void onUsableChanged(bool usable);

  BoxServices &m_services;
  QString m_wantedPort;
  QString m_boxId;
  QString m_usbInstance;
};
