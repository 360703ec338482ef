/*
 * Runs the box session: choosePort closes any open port, opens the chosen one and runs the
 * handshake synchronously through onPortOpened, so every handshake signal fires before choosePort
 * returns. The handshake asks for identification, version, compatible mode and switch time in that
 * order, each through ask: a write, a fixed wait, then a check of the reply's header. setLastOpen
 * and setUsable emit only on a real change. m_leftForBootloader, set by sendBootloader and cleared
 * by the next successful open, turns the port failure that follows into Closed instead of Lost.
 */
#include "boxsession.h"

#include "errorreport.h"
#include "boxrules.h"
#include "busywait.h"
#include "comport.h"
#include "protocol.h"
#include "replyreader.h"

BoxSession::BoxSession(std::shared_ptr<TickSource> ticks, QObject *parent)
    : QObject(parent), m_ticks(std::move(ticks)), m_port(std::make_unique<ComPort>()) {
  connect(m_port.get(), &ComPort::connectedChanged, this, &BoxSession::connectedChanged);
  connect(m_port.get(), &ComPort::closed, this, &BoxSession::onPortClosed);
}

// The port closes without signalling: nobody is left to tell.
BoxSession::~BoxSession() = default;

bool BoxSession::connected() const { return m_port->connected(); }

OpenOutcome BoxSession::choosePort(const QString &name) {
  try {
    m_port->setPortName(name);
    // The state keeps the name the port reports back, not the argument.
    m_state.portName = m_port->portName();
    m_port->close();
    // Without a port name no box has been found yet: there is nothing to open, and no
    // lock file to take for it (the start without a box came here every time).
    const bool noPort = m_port->portName().isEmpty();
    // For an open port this Closed lasts only until the handshake sets the final outcome.
    setLastOpen(noPort ? OpenOutcome::Kind::NoPort : OpenOutcome::Kind::Closed);
    emit connecting(m_state.portName);
    if (noPort) return m_state.lastOpen;
    m_port->open();
    // The flag is cleared only after the open succeeds; a failed open leaves it as it was.
    m_leftForBootloader = false;
    onPortOpened();
  } catch (const PortOpenError &e) {
    setLastOpen(OpenOutcome::Kind::OpenFailed, e.cause, e.systemText);
    // Only a PortOpenError emits openFailed; any other exception changes the outcome alone.
    emit openFailed(m_port->portName(), e.cause, e.systemText);
  } catch (const std::exception &e) {
    setLastOpen(OpenOutcome::Kind::OpenFailed, PortOpenError::Other, QString::fromLocal8Bit(e.what()));
  }
  return m_state.lastOpen;
}

void BoxSession::closePort() {
  const bool wasOpen = connected();
  try {
    m_port->close();
  } catch (const std::exception &) {
  }
  // Once the box has left for its bootloader, its closing is expected and the outcome stays as it
  // is.
  if (wasOpen && !m_leftForBootloader) setLastOpen(OpenOutcome::Kind::Lost);
}

void BoxSession::setLastOpen(OpenOutcome::Kind kind, PortOpenError::Cause cause, const QString &systemText) {
  const OpenOutcome &last = m_state.lastOpen;
  // An identical outcome emits nothing, so listeners see each change once.
  if (last.kind == kind && last.port == m_state.portName && last.cause == cause && last.systemText == systemText)
    return;
  m_state.lastOpen = {kind, m_state.portName, cause, systemText};
  emit lastOpenChanged(m_state.lastOpen);
}

void BoxSession::onPortOpened() {
  // The labels keep the old text until the handshake starts.
  m_state.deviceText.clear();
  setUsable(false);
  emit portOpened();
  if (!handshaking()) {
    m_state.link = BoxState::Link::Handshaking;
    const bool good = runHandshake();
    // runHandshake closes the port when the version goes unanswered; the link then becomes Closed
    // and the outcome NoAnswer, unless a failure of the port already recorded Lost.
    m_state.link = connected() ? BoxState::Link::Open : BoxState::Link::Closed;
    setUsable(good && connected());
    if (connected())
      setLastOpen(good ? OpenOutcome::Kind::Usable : OpenOutcome::Kind::Unusable);
    else if (m_state.lastOpen.kind != OpenOutcome::Kind::Lost)
      setLastOpen(OpenOutcome::Kind::NoAnswer);
  }
  emit handshakeFinished();
}

void BoxSession::onPortClosed(bool failed) {
  m_state.versionMajor = -1;
  m_state.keyDown = false;
  setUsable(false);
  // During a handshake the link stays Handshaking; onPortOpened sets it afterwards.
  if (!handshaking()) m_state.link = BoxState::Link::Closed;
  // Unplugged in use: failed is true and the flag false, so Lost. After sendBootloader the same
  // failure gives Closed.
  setLastOpen(failed && !m_leftForBootloader ? OpenOutcome::Kind::Lost : OpenOutcome::Kind::Closed);
  emit portClosed();
}

bool BoxSession::ask(const QByteArray &command, char letter) {
  write(command);
  // A fixed wait, not a poll: the reply is read only after ReplyDelayMs.
  busyWait(protocol::ReplyDelayMs, m_ticks.get());
  return reply::readHeader(*m_port, letter);
}

void BoxSession::appendDeviceByte(char c) {
  if (c == '\n') return;
  m_state.deviceText.append(c);
  emit deviceTextChanged(m_state.deviceText);
}

void BoxSession::setUsable(bool usable) {
  if (m_state.usable == usable) return;
  m_state.usable = usable;
  emit usableChanged(usable);
}

bool BoxSession::runHandshake() {
  try {
    emit handshakeStarted();
    // Both directions are cleared so that old bytes are not taken for a reply header.
    m_port->clearBuffer(true, true);

    // The identification is optional: with no answer the device text stays empty and the handshake
    // goes on.
    if (ask(protocol::cmdIdentify(), protocol::IdentifyLetter))
      reply::readLineInto(*m_port, [this](char c) { appendDeviceByte(c); });

    if (!ask(protocol::cmdVersion(), protocol::VersionLetter)) {
      try {
        m_port->close();
      } catch (const std::exception &) {
        emit handshakeFailed();
      }
      return false;
    }
    const FirmwareVersion version = parseFirmwareVersion(reply::readLine(*m_port));
    // The major is kept even when the version as a whole is unreadable; the throw then ends the
    // handshake with false.
    if (version.majorOk) m_state.versionMajor = qint16(version.major);
    if (!version.ok) throw ZvError(QStringLiteral("The box reported an unreadable firmware version."));
    m_state.versionMinor = quint8(version.minor);
    emit versionRead(m_state.versionMajor, m_state.versionMinor);

    if (ask(protocol::cmdQueryCompatible(), protocol::CompatibleLetter)) {
      const QByteArray payload = reply::readByteReply(*m_port);
      // Only the byte 0x01 counts as on; an empty payload keeps the recorded mode, yet the signal
      // still goes out.
      if (!payload.isEmpty()) m_state.qelCompatible = payload.at(0) == '\x01';
      emit compatibleModeRead(m_state.qelCompatible);
    }

    if (ask(protocol::cmdQuerySwitchTime(), protocol::SwitchTimeLetter)) {
      const QByteArray payload = reply::readByteReply(*m_port);
      if (!payload.isEmpty()) {
        // The byte is read unsigned: 0x0A is 10 units, 1000 ms; 0xFF gives 25500 ms.
        m_state.switchTimeMs = boxrules::switchTimeMsOfUnits(quint8(payload.at(0)));
        emit switchTimeRead(m_state.switchTimeMs);
      }
    }
    return true;
  } catch (const std::exception &) {
    // The port stays open and nothing done so far is undone.
    emit handshakeFailed();
    return false;
  }
}

int BoxSession::write(const QByteArray &bytes) {
  // An empty write returns 0 without touching the port, even a closed one.
  if (bytes.isEmpty()) return 0;
  return m_port->write(bytes);
}

void BoxSession::sendEasyWaveKey(int channel, int button) {
  if (handshaking()) return;
  write(protocol::cmdEasyWaveKey(channel, button));
  // keyDown is set only after the write succeeded; a throwing write leaves it unchanged.
  m_state.keyDown = true;
}

void BoxSession::sendInfraredKey(int address, int code) {
  if (handshaking()) return;
  write(protocol::cmdInfraredKey(address, code));
  m_state.keyDown = true;
}

void BoxSession::sendKeyRelease() {
  write(protocol::cmdKeyRelease());
  m_state.keyDown = false;
}

void BoxSession::releaseHeldKey() {
  // The connected check keeps a dead port from throwing here.
  if (m_state.keyDown && connected()) sendKeyRelease();
}

void BoxSession::sendExtraContact(bool infrared, int addressByte) {
  // By infrared the contact goes through sendInfraredKey and is skipped during a handshake; by
  // wire it is always written.
  if (infrared)
    sendInfraredKey(addressByte, boxrules::ExtraContactInfraredCode);
  else {
    write(protocol::cmdExtraContact());
    m_state.keyDown = true;
  }
}

// Neither the handshake nor the port is consulted: a close before the write makes it
// fail, and that failure goes to the error report.
void BoxSession::sendSwitchTime(int ms) {
  write(protocol::cmdSetSwitchTime(ms));
  m_state.switchTimeMs = ms;
}

void BoxSession::sendBootloader() {
  // The signal goes first so that its handlers act while the port is still the box's.
  emit leavingForBootloader();
  // Set before the write so that the port failure the bootloader causes counts as Closed, not
  // Lost.
  m_leftForBootloader = true;
  write(protocol::cmdBootloader());
}

void BoxSession::setQelCompatible(bool on) {
  // While a handshake runs the new mode stays unsent; the next handshake reads the
  // box's mode back.
  m_state.qelCompatible = on;
  if (!handshaking()) write(protocol::cmdSetCompatible(on));
}

void BoxSession::setInfraredAddress(int number) {
  // Out-of-range and unchanged numbers are dropped without a signal.
  if (!boxrules::isInfraredAddress(number) || number == m_state.infraredAddress) return;
  m_state.infraredAddress = number;
  emit infraredAddressChanged(number);
}

void BoxSession::sendInfraredAddress() {
  if (handshaking() || !boxrules::acceptsInfraredAddress(m_state.qelCompatible)) return;
  write(protocol::cmdSetAddress(m_state.infraredAddress));
}
