// Fuzz target of the reading of the box's replies: the header, a reply line, the
// identification line, the firmware version and the one-byte values, fed from bytes
// the box might send.
// The port is a stand-in defined here that hands out the input byte by byte and
// reports a time-out once it is used up, so no terminal is involved.
//
// Input: the first byte picks the reply letter, the rest is what the box sends.
#include <QByteArray>
#include <QRegularExpression>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "comport.h"
#include "fuzzcheck.h"
#include "replyreader.h"

namespace {

QByteArray wire;  // what the stand-in port still has to give
qsizetype readPos = 0;

// What a correct reader makes of the line that starts at `from`: the bytes before
// the LF (all of them), how the line ended and how many bytes it consumed.
struct ExpectedLine {
  QByteArray text;
  reply::LineEnd end;
  qsizetype consumed;
};
ExpectedLine expectedLine(const QByteArray &bytes, qsizetype from) {
  const QByteArray rest = bytes.mid(from);
  const qsizetype lf = rest.indexOf('\n');
  if (lf >= 0 && lf < reply::MaxLineBytes) return {rest.left(lf), reply::LineEnd::Lf, lf + 1};
  if (rest.size() < reply::MaxLineBytes) return {rest, reply::LineEnd::TimeOut, rest.size()};
  return {rest.left(reply::MaxLineBytes), reply::LineEnd::Capped, reply::MaxLineBytes};
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void checkVersion(const QByteArray &payload) {
  const FirmwareVersion v = parseFirmwareVersion(payload);
  const bool majorDigits = payload.size() >= 2 && isHex(payload[0]) && isHex(payload[1]);
  const bool allDigits = majorDigits && payload.size() >= 4 && isHex(payload[2]) && isHex(payload[3]);
  check(v.majorOk == majorDigits);
  check(v.ok == allDigits);
  // Decoded or refused, never half-read: what was not decoded keeps its zero.
  check(v.major == (majorDigits ? payload.left(2).toInt(nullptr, 16) : 0));
  check(v.minor == (allDigits ? payload.mid(2, 2).toInt(nullptr, 16) : 0));
  if (v.ok) {
    static const QRegularExpression shape(QStringLiteral("^V(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$"));
    const auto m = shape.match(versionText(v.major, v.minor));
    check(m.hasMatch() && m.captured(1).toInt() == v.major && m.captured(2).toInt() == v.minor);
  }
}

}  // namespace

// The stand-in port: only what the reader uses.
ComPort::ComPort(QObject *parent) : QObject(parent), m_port(nullptr) {}
ComPort::~ComPort() = default;
int ComPort::read(char *buffer, int n) {
  const int got = int(qMin<qsizetype>(n, wire.size() - readPos));
  std::memcpy(buffer, wire.constData() + readPos, size_t(got));
  readPos += got;
  return got;
}
QByteArray ComPort::read(int n) {
  QByteArray bytes(n, '\0');
  bytes.truncate(read(bytes.data(), n));
  return bytes;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 3 * reply::MaxLineBytes) return 0;
  const char letter = char(data[0]);
  const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
  ComPort port;

  // Header and reply line, as a query's reply is read.
  wire = bytes;
  readPos = 0;
  const bool header = reply::readHeader(port, letter);
  check(header == (bytes.size() >= 2 && bytes[0] == '*' && bytes[1] == letter));
  check(readPos == qMin<qsizetype>(2, bytes.size()));
  const ExpectedLine line = expectedLine(bytes, readPos);
  reply::LineEnd end;
  const QByteArray payload = reply::readLine(port, &end);
  check(end == line.end);
  check(payload == line.text.left(reply::LineBufferSize));
  check(readPos == 2 + line.consumed || bytes.size() < 2);
  checkVersion(payload);

  // The identification line: every byte before the LF, delivered in order, and
  // reading stops at the cap.
  wire = bytes;
  readPos = 0;
  QByteArray delivered;
  const reply::LineEnd idEnd = reply::readLineInto(port, [&](char c) { delivered.append(c); });
  const ExpectedLine idLine = expectedLine(bytes, 0);
  check(idEnd == idLine.end);
  check(delivered == idLine.text);
  check(readPos == idLine.consumed && readPos <= reply::MaxLineBytes);

  // A one-byte value: the first byte whatever it is (an LF too), then the rest of its
  // line consumed, so the next reply starts after it.
  wire = bytes;
  readPos = 0;
  const QByteArray value = reply::readByteReply(port);
  check(value == bytes.left(1));
  check(readPos == (bytes.isEmpty() ? 0 : 1 + expectedLine(bytes, 1).consumed));
  return 0;
}
