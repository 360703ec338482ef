#include "replyreader.h"

#include "comport.h"

namespace reply {

namespace {

// Reads one line byte by byte; store(c) receives every byte other than LF.
LineEnd readLineBytes(ComPort &port, const std::function<void(char)> &store) {
  for (int count = 0; count < MaxLineBytes; ++count) {
    char c;
    if (port.read(&c, 1) == 0) return LineEnd::TimeOut;
    if (c == '\n') return LineEnd::Lf;
    store(c);
  }
  return LineEnd::Capped;
}

}  // namespace

bool readHeader(ComPort &port, char letter) {
  const QByteArray header = port.read(2);
  return header.size() == 2 && header[0] == '*' && header[1] == letter;
}

QByteArray readLine(ComPort &port, LineEnd *end) {
  QByteArray payload;
  // The LF takes a place of the buffer too, so a line that fills it has no
  // room left for its LF; that makes no difference to the payload.
  const LineEnd how = readLineBytes(port, [&payload](char c) {
    if (payload.size() < LineBufferSize) payload.append(c);
  });
  if (end) *end = how;
  return payload;
}

LineEnd readLineInto(ComPort &port, const std::function<void(char)> &onByte) { return readLineBytes(port, onByte); }

QByteArray readByteReply(ComPort &port) {
  const QByteArray value = port.read(1);
  if (!value.isEmpty()) readLine(port);
  return value;
}

}  // namespace reply

namespace {

int hexDigit(const QByteArray &payload, int at) {
  if (at >= payload.size()) return -1;
  const char c = payload[at];
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int hexPair(const QByteArray &payload, int at) {
  const int high = hexDigit(payload, at);
  const int low = hexDigit(payload, at + 1);
  return (high < 0 || low < 0) ? -1 : high * 16 + low;
}

}  // namespace

FirmwareVersion parseFirmwareVersion(const QByteArray &payload) {
  FirmwareVersion v;
  const int major = hexPair(payload, 0);
  if (major < 0) return v;
  v.major = major;
  v.majorOk = true;
  const int minor = hexPair(payload, 2);
  if (minor < 0) return v;
  v.minor = minor;
  v.ok = true;
  return v;
}

QString versionText(int major, int minor) { return QStringLiteral("V%1.%2").arg(major).arg(minor); }
