#pragma once
// The program's connection to one box: it owns the serial port, opens the port the
// user or the hot-plug handling chose, runs the handshake that reads the box's
// identification, firmware version and settings, and sends the commands of the
// windows. Windows show its state and forward the user's choices; every change is
// signalled.
//
// The protocol is strictly command, then reply: every reply is read synchronously on
// the calling (user-interface) thread right after its command, and the waits let no
// events through, so nothing else can talk to the box while a handshake runs. The
// signals of a handshake therefore arrive while it runs, from inside choosePort().

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

#include "portopenerror.h"

class ComPort;
class TickSource;

// How the last choice of a port ended, and what became of the port since: what a
// front end tells the user when no usable box is there.
struct OpenOutcome {
  enum class Kind {
    Usable,      // the handshake found the box usable (BoxState::usable)
    Unusable,    // the port is open, but the box answered wrongly
    NoAnswer,    // the box did not answer its version: the port was closed again
    OpenFailed,  // the port could not be opened: cause and systemText say why
    NoPort,      // no port name: nothing was opened
    Lost,        // the open port failed (box pulled, hung up) or its device went away
    Closed,      // the program closed the port, or a handshake runs: nothing to tell
  };
  Kind kind = Kind::NoPort;
  QString port;
  PortOpenError::Cause cause = PortOpenError::Other;
  QString systemText;  // the system's own words, with OpenFailed
};

// What the program knows about the box it is connected to.
struct BoxState {
  enum class Link {
    Closed,       // no port open
    Handshaking,  // the handshake owns the port: the send operations stay quiet
    Open,         // a port is open and free for the send operations
  };
  Link link = Link::Closed;
  QString portName;
  QByteArray deviceText;  // the identification as far as it has arrived
  // 0 until the first port closes, -1 from then on until a box reports its version:
  // a firmware update is only offered for a box whose major version is not negative.
  qint16 versionMajor = 0;
  quint8 versionMinor = 0;
  bool qelCompatible = false;
  // As last read from the box or given by the user (who may not have sent it yet):
  // how long the extra contact stays switched.
  int switchTimeMs = 0;
  int infraredAddress = 1;  // 1..4, the program's own record (the box is never asked)
  // A key command went out and its release ("**") not yet: the box holds the key.
  bool keyDown = false;
  // The one rule of a usable box, for every front end: its port is open and the last
  // handshake read a good firmware version and met no error. The identification is not
  // needed; a box that gives none is usable with an empty device text.
  bool usable = false;
  OpenOutcome lastOpen;
};

class BoxSession : public QObject {
  Q_OBJECT

 public:
  // ticks: the clock of the busy waits (null: the system's monotonic clock).
  explicit BoxSession(std::shared_ptr<TickSource> ticks, QObject *parent = nullptr);
  ~BoxSession() override;

  const BoxState &state() const { return m_state; }
  bool connected() const;
  bool handshaking() const { return m_state.link == BoxState::Link::Handshaking; }
  ComPort &port() { return *m_port; }

  // Closes the open port, opens the named one and runs the handshake. Nothing
  // retries a failed open: openFailed and the outcome say why, and the next choice is
  // the next try. The outcome is also kept in the state (BoxState::lastOpen).
  OpenOutcome choosePort(const QString &name);
  // Closes the port of a box that went away, if it is open; a failing close is ignored.
  void closePort();

  // Writes bytes as they are; returns how many went out. Throws ZvError when the port
  // is not open or fails.
  int write(const QByteArray &bytes);
  // The send operations. Those of keys and settings send nothing during a handshake;
  // the release and the switch time always go out.
  void sendEasyWaveKey(int channel, int button);
  void sendInfraredKey(int address, int code);
  void sendKeyRelease();
  // Sends the release when the box still holds a key: a front end that ends, or whose
  // keys go away, leaves no key pressed.
  void releaseHeldKey();
  // Switches the extra contact (infrared: the key code to the address byte).
  void sendExtraContact(bool infrared, int addressByte);
  void sendSwitchTime(int ms);
  // Records the switch time the user gave, without sending it.
  void setSwitchTime(int ms) { m_state.switchTimeMs = ms; }
  // Sends the box into its bootloader; leavingForBootloader comes first, while the
  // port is still the box's.
  void sendBootloader();
  // The mode is recorded even when it is not sent, as the user sees it.
  void setQelCompatible(bool on);
  // Records the infrared address (1..4) the user picked, without sending it.
  void setInfraredAddress(int number);
  // Sends the recorded address, unless a handshake runs or the compatible mode is on.
  void sendInfraredAddress();

 signals:
  void connecting(const QString &portName);
  void openFailed(const QString &portName, PortOpenError::Cause cause, const QString &systemText);
  void connectedChanged(bool connected);
  void portOpened();
  void portClosed();
  void handshakeStarted();
  void deviceTextChanged(const QByteArray &text);
  void versionRead(int major, int minor);
  // After the box answered the query; the mode is the recorded one when the reply
  // held no value.
  void compatibleModeRead(bool on);
  void switchTimeRead(int ms);
  // The handshake stopped on an error; the port stays as it is.
  void handshakeFailed();
  // After every open, also one that met a running handshake.
  void handshakeFinished();
  // The box became usable or stopped being so (see BoxState::usable).
  void usableChanged(bool usable);
  void infraredAddressChanged(int number);
  // The bootloader command is about to go out: the last word to the box as it is.
  void leavingForBootloader();
  // BoxState::lastOpen changed.
  void lastOpenChanged(const OpenOutcome &outcome);

 private:
  // The test support's stand-in for states no box can be brought into on demand.
  friend struct BoxSessionTestAccess;

  void onPortOpened();
  void onPortClosed(bool failed);
  void setLastOpen(OpenOutcome::Kind kind, PortOpenError::Cause cause = PortOpenError::Other,
                   const QString &systemText = {});
  // Returns whether the box answered every question well enough to be used.
  bool runHandshake();
  void setUsable(bool usable);
  bool ask(const QByteArray &command, char letter);
  void appendDeviceByte(char c);

  std::shared_ptr<TickSource> m_ticks;
  std::unique_ptr<ComPort> m_port;
  BoxState m_state;
  // The box was sent into its bootloader: its port's failure is expected.
  bool m_leftForBootloader = false;
};
