// Fuzz target of the handshake: what the box replies (or fails to) turned into the
// box's state, judged by a model written from the protocol's description rather than
// from the session's code: the four queries "*D", "*V", "*c?", "*E?" in this order,
// each answered by '*', its letter and a line; the handshake stops at a version reply
// that does not come (the port is closed again) or is not four hexadecimal digits (the
// port stays open); a port that fails closes. The state must be one the window can
// show, the port closed exactly when these rules say, the box usable exactly when its
// port is open and the version was read without error.
//
// The port is a stand-in defined here: it records what is written, hands out after
// each write the next chunk of the box's replies, and can fail (the plug pulled) at a
// chosen write or when a chosen byte of the replies is read.
//
// Input: up to two rounds (the second reconnects to the same port), each one control
// byte, then its chunks, each a length byte and that many bytes. Control byte: bits
// 0-1 the open (0, 1: opens; 2: the port is busy; 3: no port name), bits 2-4 a write
// that fails (1..4; 0 and 5..7: none), bit 5 the plug pulled at a byte of the replies
// (the byte's index in the next input byte), bit 7 another round follows.
#include <QByteArray>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "boxsession.h"
#include "comport.h"
#include "fuzzcheck.h"
#include "instantticks.h"
#include "ticksource.h"

namespace {

// What the stand-in port does in one round.
struct PortScript {
  bool openFails = false;
  QString name = QStringLiteral("/dev/ttyFUZZ0");
  int failingWrite = 0;       // 1..4, 0: none
  qsizetype pullAtByte = -1;  // index into all reply bytes of the round, -1: never
  std::vector<QByteArray> chunks;
};

struct FakeWire {
  bool open = false;
  PortScript script;
  int writes = 0;
  QByteArray written;
  QByteArray replies;  // every reply byte handed out so far in the round
  qsizetype readPos = 0;
};
FakeWire wire;

// --- the model --------------------------------------------------------------------------

struct Expected {
  OpenOutcome::Kind kind = OpenOutcome::Kind::NoPort;
  QByteArray written;
  bool connected = false;
  QByteArray deviceText;
  int versionMajor = 0;
  int versionMinor = 0;
  bool compatible = false;
  int switchTimeMs = 0;
  bool usable = false;
};

// The box's side as the description has it: replies queue up after each command and
// are taken byte by byte; a byte the plug was pulled at is never taken.
class ModelBox {
 public:
  ModelBox(const PortScript &script, Expected &e) : m_script(script), m_e(e) {}
  bool pulled() const { return m_pulled; }

  // Returns false when the port failed on this write.
  bool send(const QByteArray &command) {
    ++m_writes;
    if (m_writes == m_script.failingWrite) return fail();
    m_e.written += command;
    if (size_t(m_writes - 1) < m_script.chunks.size()) m_queue += m_script.chunks[size_t(m_writes - 1)];
    return true;
  }
  // The next byte, or nothing (the queue is empty: a time-out; or the plug was pulled).
  std::optional<char> take() {
    if (m_pulled || m_pos >= m_queue.size()) return std::nullopt;
    if (m_pos == m_script.pullAtByte) {
      fail();
      return std::nullopt;
    }
    return m_queue[m_pos++];
  }
  bool header(char letter) {
    const auto star = take();
    if (!star) return false;
    const auto second = take();
    return second && *star == '*' && *second == letter;
  }
  // A reply line: bytes before the LF, at most 4096 taken.
  QByteArray line() {
    QByteArray text;
    for (int n = 0; n < 4096; ++n) {
      const auto c = take();
      if (!c || *c == '\n') break;
      text += *c;
    }
    return text;
  }
  bool fail() {
    m_pulled = true;
    return false;
  }

 private:
  const PortScript &m_script;
  Expected &m_e;
  QByteArray m_queue;
  qsizetype m_pos = 0;
  int m_writes = 0;
  bool m_pulled = false;
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One round: `before` is the state left by the previous round.
Expected model(const PortScript &script, const Expected &before) {
  Expected e;
  e.versionMajor = before.versionMajor;
  e.versionMinor = before.versionMinor;
  e.compatible = before.compatible;
  e.switchTimeMs = before.switchTimeMs;
  e.deviceText = before.deviceText;
  // Choosing a port closes the open one: the version is unknown from then on.
  if (before.connected) e.versionMajor = -1;
  if (script.name.isEmpty()) return e;
  if (script.openFails) {
    e.kind = OpenOutcome::Kind::OpenFailed;
    return e;
  }
  e.connected = true;
  e.deviceText.clear();
  ModelBox box(script, e);
  const auto pulled = [&] {
    e.connected = false;
    e.versionMajor = -1;
    e.kind = OpenOutcome::Kind::Lost;
    return e;
  };
  if (!box.send("*D")) return pulled();
  if (box.header('D')) e.deviceText = box.line();
  if (box.pulled()) return pulled();
  if (!box.send("*V")) return pulled();
  const bool versionHeader = box.header('V');
  if (box.pulled()) return pulled();
  if (!versionHeader) {
    // No version: the box is no box of ours, its port is let go.
    e.connected = false;
    e.versionMajor = -1;
    e.kind = OpenOutcome::Kind::NoAnswer;
    return e;
  }
  const QByteArray digits = box.line();
  if (box.pulled()) return pulled();
  const auto digit = [&](int i) { return i < digits.size() ? hexValue(digits[i]) : -1; };
  if (digit(0) >= 0 && digit(1) >= 0) e.versionMajor = digit(0) * 16 + digit(1);
  if (digit(0) < 0 || digit(1) < 0 || digit(2) < 0 || digit(3) < 0) {
    e.kind = OpenOutcome::Kind::Unusable;
    return e;
  }
  e.versionMinor = digit(2) * 16 + digit(3);
  // The two settings: one byte each (which may be 0x0A), then the rest of its line; a
  // value counts once its whole reply was read.
  const auto setting = [&](const QByteArray &query, char letter, const std::function<void(quint8)> &use) {
    if (!box.send(query)) return false;
    if (box.header(letter)) {
      if (const auto value = box.take()) {
        box.line();
        if (!box.pulled()) use(quint8(*value));
      }
    }
    return !box.pulled();
  };
  if (!setting("*c?", 'c', [&](quint8 v) { e.compatible = v == 1; })) return pulled();
  if (!setting("*E?", 'E', [&](quint8 v) { e.switchTimeMs = v * 100; })) return pulled();
  e.usable = true;
  e.kind = OpenOutcome::Kind::Usable;
  return e;
}

// What the window can show: a settled link that agrees with the port. The values are
// compared with the model's one by one; the handshake never asks the box for its
// infrared address (the program's own record) and sends no key, so neither changes.
void checkShowable(BoxSession &session) {
  const BoxState &s = session.state();
  check(s.link != BoxState::Link::Handshaking);
  check((s.link == BoxState::Link::Open) == session.connected());
  check(!s.usable || session.connected());
  check(s.infraredAddress == BoxState().infraredAddress && !s.keyDown);
}

const uint8_t *parseRound(const uint8_t *at, const uint8_t *end, PortScript &script, bool &more) {
  const uint8_t control = *at++;
  script.openFails = (control & 3) == 2;
  if ((control & 3) == 3) script.name.clear();
  const int failing = (control >> 2) & 7;
  script.failingWrite = failing <= 4 ? failing : 0;
  if ((control & 0x20) && at < end) script.pullAtByte = *at++;
  more = control & 0x80;
  while (at < end) {
    if (*at == 0 && more) {  // an empty chunk ends the round when another follows
      ++at;
      break;
    }
    const size_t length = *at++;
    const size_t n = qMin<size_t>(length, size_t(end - at));
    script.chunks.emplace_back(reinterpret_cast<const char *>(at), qsizetype(n));
    at += n;
  }
  return at;
}

}  // namespace

// The stand-in port: only what the session uses.
ComPort::ComPort(QObject *parent) : QObject(parent), m_port(nullptr) {}
ComPort::~ComPort() = default;
void ComPort::setPortName(const QString &name) { m_name = name; }
bool ComPort::connected() const { return wire.open; }
void ComPort::open() {
  if (wire.open) return;
  if (m_name.isEmpty()) throw PortOpenError(PortOpenError::NotFound, {}, QStringLiteral("no port"));
  if (wire.script.openFails) throw PortOpenError(PortOpenError::Busy, QStringLiteral("busy"), QStringLiteral("busy"));
  wire.open = true;
  emit connectedChanged(true);
}
void ComPort::close() { closeAs(false); }
void ComPort::closeAs(bool failed) {
  if (!wire.open) return;
  wire.open = false;
  emit connectedChanged(false);
  emit closed(failed);
}
// The plug pulled: the port closes first, then the call fails.
void ComPort::failAndThrow(const QString &reason) {
  closeAs(true);
  throw ZvError(reason);
}
int ComPort::write(const QByteArray &bytes) {
  if (!wire.open) throw ZvError(QStringLiteral("not open"));
  ++wire.writes;
  if (wire.writes == wire.script.failingWrite) failAndThrow(QStringLiteral("the device is gone"));
  wire.written += bytes;
  if (size_t(wire.writes - 1) < wire.script.chunks.size()) wire.replies += wire.script.chunks[size_t(wire.writes - 1)];
  return int(bytes.size());
}
int ComPort::read(char *buffer, int n) {
  if (!wire.open) throw ZvError(QStringLiteral("not open"));
  const int got = int(qMin<qsizetype>(n, wire.replies.size() - wire.readPos));
  if (wire.script.pullAtByte >= wire.readPos && wire.script.pullAtByte < wire.readPos + got)
    failAndThrow(QStringLiteral("the device is gone"));
  std::memcpy(buffer, wire.replies.constData() + wire.readPos, size_t(got));
  wire.readPos += got;
  return got;
}
QByteArray ComPort::read(int n) {
  QByteArray bytes(n, '\0');
  bytes.truncate(read(bytes.data(), n));
  return bytes;
}
void ComPort::clearBuffer(bool input, bool) {
  if (!wire.open) throw ZvError(QStringLiteral("not open"));
  if (input) wire.readPos = wire.replies.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 20000) return 0;
  const uint8_t *at = data;
  const uint8_t *end = data + size;
  wire = FakeWire{};
  BoxSession session(std::make_shared<InstantTicks>());
  int finished = 0;
  QObject::connect(&session, &BoxSession::handshakeFinished, [&] { ++finished; });
  Expected expected;
  bool more = true;
  for (int round = 0; round < 2 && more && at < end; ++round) {
    PortScript script;
    at = parseRound(at, end, script, more);
    wire.script = script;
    wire.writes = 0;
    wire.written.clear();
    wire.replies.clear();
    wire.readPos = 0;
    finished = 0;
    expected = model(script, expected);

    const OpenOutcome outcome = session.choosePort(script.name);
    checkShowable(session);
    const BoxState &s = session.state();
    check(outcome.kind == expected.kind);
    check(s.lastOpen.kind == outcome.kind && s.lastOpen.port == script.name);
    check(outcome.kind != OpenOutcome::Kind::OpenFailed || outcome.cause == PortOpenError::Busy);
    check(wire.written == expected.written);
    check(session.connected() == expected.connected);
    check(s.usable == expected.usable);
    check(s.portName == script.name);
    check(s.deviceText == expected.deviceText);
    check(s.versionMajor == expected.versionMajor);
    check(s.versionMinor == expected.versionMinor);
    check(s.qelCompatible == expected.compatible);
    check(s.switchTimeMs == expected.switchTimeMs);
    // A handshake ran to its end exactly when a port opened.
    const bool opened = !script.name.isEmpty() && !script.openFails;
    check(finished == (opened ? 1 : 0));
  }
  return 0;
}
