#pragma once
// The box as the bridge sees it: the one box plugged in (or the one on the port asked
// for), opened and handshaken by the box session the windows and zuvanto-ctl use, and
// followed through hot-plug by the same hot-plug rules: pulled, the port closes;
// plugged in again, it is opened and handshaken again.
//
// This is the bridge's only way to the box, so that the bridge can move onto a shared
// owner of the session and the hot-plug rules without changing anything else.

#include <QObject>
#include <QString>
#include <memory>

#include "platform.h"
#include "boxsession.h"

class HotplugRules;

class BoxFollower : public QObject {
  Q_OBJECT

 public:
  // wantedPort: only this port is opened; empty: the box plugged in.
  BoxFollower(const Platform &platform, const QString &wantedPort, const QString &usbBusDir, QObject *parent = nullptr);
  ~BoxFollower() override;

  // Opens the box plugged in now, if there is one; hot-plug is followed from the
  // construction on.
  void start();

  BoxSession &session() { return m_session; }
  const BoxState &state() const { return m_session.state(); }
  bool usable() const { return m_session.state().usable; }
  // The id of the box connected last (see boxid.h); empty before the first.
  const QString &boxId() const { return m_boxId; }

 signals:
  // A handshake found the box usable; its state is session().state().
  void boxReady();
  // The box stopped being usable (pulled, or its port closed).
  void boxLost();

 private:
  void openPort(const QString &port);
  void onUsableChanged(bool usable);

  Platform m_platform;
  QString m_wantedPort;
  QString m_usbBusDir;
  BoxSession m_session;
  std::unique_ptr<HotplugRules> m_hotplug;
  QString m_boxId;
};
