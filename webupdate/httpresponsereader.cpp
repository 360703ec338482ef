/*
 * Parses an HTTP/1 response incrementally. read() passes each slice to readHead() until a final
 * head is parsed, then to readBody(), which gives body bytes to the caller's sink through
 * handOn(). readHead() gathers the head in m_pending up to kMaxHeadBytes, and parseHead() and
 * chooseFraming() set the status, the fields and the framing that readBody() follows. Chunked
 * bodies go through a step machine in readChunked(), which reuses m_pending for size and trailer
 * lines via takeLine(). Malformed input calls fail(), which stops all further reading, and
 * readEnd() decides what an early close of the connection means.
 */
#include "webupdate/httpresponsereader.h"

#include <algorithm>
#include <optional>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr QLatin1String kMalformedChunks("the response's chunked body is malformed");

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The characters of a field name (RFC 9110 "token").
bool isTokenChar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (isDigit(c)) return true;
  return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

QByteArrayView chopCr(QByteArrayView line) { return line.endsWith('\r') ? line.chopped(1) : line; }

// A chunk-size line: hex digits, then nothing, blanks or extensions after ';'. Sizes
// of more than 15 significant digits (beyond any real body) are refused.
std::optional<qint64> chunkSize(QByteArrayView line) {
  // Leading zeros are skipped, so "000a" counts one significant digit. At most 15 hex digits keeps
  // size below 2^60, so size * 16 cannot overflow qint64. Example: "a0;ext" stops at ';' with size
  // 160; "" or ";x" fail because at stays 0.
  qsizetype at = 0;
  qint64 size = 0;
  int significant = 0;
  for (; at < line.size() && hexValue(line.at(at)) >= 0; ++at) {
    if (size == 0 && hexValue(line.at(at)) == 0) continue;
    if (++significant > 15) return std::nullopt;
    size = size * 16 + hexValue(line.at(at));
  }
  const bool rest = at == line.size() || isBlank(line.at(at)) || line.at(at) == ';';
  return at > 0 && rest ? std::optional<qint64>(size) : std::nullopt;
}

// Where the head ends (just after its empty line), searching from `from`; -1 if not yet.
qsizetype headEnd(const QByteArray &bytes, qsizetype from) {
  // A head ends at LF followed by LF or by CRLF, so both "\n\n" and "\r\n\r\n" end it. readHead
  // starts the search two bytes before the new data, so a terminator split across calls is still
  // found: with pending "...\r\n\r" and new data "\n", the search starts at the earlier '\n'.
  for (qsizetype i = bytes.indexOf('\n', from); i >= 0; i = bytes.indexOf('\n', i + 1)) {
    if (i + 1 < bytes.size() && bytes.at(i + 1) == '\n') return i + 2;
    if (i + 2 < bytes.size() && bytes.at(i + 1) == '\r' && bytes.at(i + 2) == '\n') return i + 3;
  }
  return -1;
}

}  // namespace

qsizetype HttpResponseReader::read(QByteArrayView data, const BodySink &sink) {
  qsizetype used = 0;
  // Data, Failed and a stopped sink leave the rest of data unused. An interim 1xx head returns to
  // Head without setting m_headRead, so the next head in the same data is read in this loop.
  while (used < data.size() && !m_stopped) {
    if (m_state == State::Head) {
      used += readHead(data.sliced(used));
      if (m_headRead) break;  // the caller looks at the head before any body byte
    } else if (m_state == State::Body) {
      used += readBody(data.sliced(used), sink);
    } else {
      break;
    }
  }
  return used;
}

void HttpResponseReader::readEnd() {
  if (m_state == State::Head) {
    // Reaching here in Body with Length framing means m_remaining is still above zero. Chunked
    // framing always fails here, because only the final empty trailer line moves it to Done.
    fail(m_pending.isEmpty() ? QStringLiteral("the connection closed without a response")
                             : QStringLiteral("the connection closed in the middle of the response head"));
  } else if (m_state == State::Body) {
    if (m_framing == Framing::UntilEnd)
      m_state = State::Done;
    else if (m_framing == Framing::Length)
      fail(QStringLiteral("transfer ended after %1 of %2 bytes").arg(m_bodyRead).arg(m_length));
    else
      fail(QStringLiteral("transfer ended after %1 bytes, before the end of the chunked body").arg(m_bodyRead));
  }
}

// Repeated fields are joined in arrival order. Example: "Vary: a" and "vary: b" give "a, b".
QByteArray HttpResponseReader::header(QByteArrayView name) const {
  QByteArray joined;
  for (const auto &[fieldName, value] : m_fields) {
    if (fieldName.compare(name, Qt::CaseInsensitive) != 0) continue;
    if (!joined.isEmpty()) joined += ", ";
    joined += value;
  }
  return joined;
}

qsizetype HttpResponseReader::readHead(QByteArrayView data) {
  const qsizetype before = m_pending.size();
  // One byte beyond the cap is enough to know the head is too long.
  const QByteArrayView taken = data.first(qMin(data.size(), kMaxHeadBytes + 1 - before));
  m_pending.append(taken);
  const qsizetype end = headEnd(m_pending, qMax<qsizetype>(0, before - 2));
  // end > kMaxHeadBytes can only be cap + 1, reached with the extra byte, so the size check below
  // then fails the response.
  if (end < 0 || end > kMaxHeadBytes) {
    if (m_pending.size() > kMaxHeadBytes)
      fail(QStringLiteral("the response head is longer than %1 bytes").arg(kMaxHeadBytes));
    // Every taken byte counts as used, because it now sits in m_pending.
    return taken.size();
  }
  const QByteArray head = m_pending.left(end);
  m_pending.clear();
  // On a parse failure fail() has already set Failed. The return still counts only the head's own
  // bytes.
  if (parseHead(head) && chooseFraming()) {
    // An interim answer (100 Continue and the like) precedes the real one.
    if (m_status >= 100 && m_status < 200) {
      m_state = State::Head;
      m_fields.clear();
      m_status = 0;
      m_reason.clear();
    } else {
      m_headRead = true;
    }
  }
  return end - before;
}

bool HttpResponseReader::parseHead(QByteArrayView head) {
  // The head always ends with '\n' (see headEnd), so every indexOf here finds one and no line is
  // lost.
  const QList<QByteArrayView> lines = [&] {
    QList<QByteArrayView> result;
    for (qsizetype start = 0; start < head.size();) {
      const qsizetype newline = head.indexOf('\n', start);
      result.append(chopCr(head.sliced(start, newline - start)));
      start = newline + 1;
    }
    return result;
  }();
  // lines.value(0) gives an empty view when there are no lines, which the status-line check
  // refuses.
  if (!parseStatusLine(lines.value(0))) return false;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArrayView line = lines.at(i);
    if (line.isEmpty()) break;  // the head's final empty line
    if (isBlank(line.front())) {
      // An obsolete folded line continues the field before it.
      if (m_fields.isEmpty()) {
        fail(QStringLiteral("malformed header field in the response"));
        return false;
      }
      // The folded text is trimmed and joined to the previous value with one space.
      m_fields.last().second += ' ' + line.trimmed().toByteArray();
      continue;
    }
    // A line without a colon gives colon -1, then an empty name, and fails. A blank before the
    // colon also fails, because a blank is not a token character.
    const qsizetype colon = line.indexOf(':');
    const QByteArrayView name = line.first(qMax<qsizetype>(colon, 0));
    if (name.isEmpty() || !std::all_of(name.begin(), name.end(), isTokenChar)) {
      fail(QStringLiteral("malformed header field in the response"));
      return false;
    }
    m_fields.append({name.toByteArray().toLower(), line.sliced(colon + 1).trimmed().toByteArray()});
  }
  return true;
}

bool HttpResponseReader::parseStatusLine(QByteArrayView line) {
  // HTTP/1.x SSS[ reason]
  const bool shaped = line.size() >= 12 && line.startsWith("HTTP/1.") && isDigit(line.at(7)) && line.at(8) == ' ' &&
                      line.at(9) >= '1' && line.at(9) <= '9' && isDigit(line.at(10)) && isDigit(line.at(11)) &&
                      (line.size() == 12 || line.at(12) == ' ');
  if (!shaped) {
    fail(QStringLiteral("the server's answer is not an HTTP/1 response"));
    return false;
  }
  m_status = line.sliced(9, 3).toInt();
  m_reason = line.size() > 13 ? line.sliced(13).toByteArray() : QByteArray();
  return true;
}

bool HttpResponseReader::chooseFraming() {
  m_framing = Framing::None;
  m_state = State::Done;
  // Status < 200 is a 1xx, which readHead restarts. 204 and 304 are done with no body.
  if (m_status < 200 || m_status == 204 || m_status == 304) return true;
  m_state = State::Body;
  const QByteArray codings = header("transfer-encoding");
  // Transfer-Encoding overrides Content-Length. Example: "gzip, chunked" is Chunked; "chunked,
  // gzip" runs UntilEnd.
  if (!codings.isEmpty()) {
    // Only a final "chunked" frames the body; with any other coding last it runs to the end.
    const QByteArray last = codings.split(',').constLast().trimmed().toLower();
    m_framing = last == "chunked" ? Framing::Chunked : Framing::UntilEnd;
    return true;
  }
  const QByteArray lengths = header("content-length");
  if (lengths.isEmpty()) {
    m_framing = Framing::UntilEnd;
    return true;
  }
  // Repeated values must all be the same number.
  QByteArray first;
  for (const QByteArray &part : lengths.split(',')) {
    const QByteArray value = part.trimmed();
    // At most 18 digits keeps toLongLong within qint64. "10, 10" passes; "10, 12" fails, and so
    // does "10," because of its empty part.
    const bool number = !value.isEmpty() && value.size() <= 18 && std::all_of(value.begin(), value.end(), isDigit);
    if (!number || (!first.isEmpty() && value != first)) {
      fail(QStringLiteral("the response's Content-Length is malformed or ambiguous"));
      return false;
    }
    first = value;
  }
  m_framing = Framing::Length;
  m_length = first.toLongLong();
  m_remaining = m_length;
  // With length 0 the response is complete at once, and readBody is never called.
  if (m_length == 0) m_state = State::Done;
  return true;
}

qsizetype HttpResponseReader::readBody(QByteArrayView data, const BodySink &sink) {
  switch (m_framing) {
    case Framing::Length: {
      // Bytes beyond the announced length are not taken, so they are left to the caller.
      const QByteArrayView piece = data.first(qMin<qint64>(data.size(), m_remaining));
      m_remaining -= piece.size();
      if (m_remaining == 0) m_state = State::Done;
      handOn(piece, sink);
      return piece.size();
    }
    case Framing::UntilEnd:
      // Only readEnd() ends this framing.
      handOn(data, sink);
      return data.size();
    case Framing::Chunked:
      return readChunked(data, sink);
    case Framing::None:
      break;
  }
  m_state = State::Done;
  return 0;
}

qsizetype HttpResponseReader::readChunked(QByteArrayView data, const BodySink &sink) {
  qsizetype used = 0;
  // Steps run Size, then Data when size > 0 or Trailer when size is 0, then DataEnd, then Size
  // again. Example: "5\r\nhello\r\n0\r\n\r\n" hands on "hello" and ends Done on the empty trailer
  // line.
  while (used < data.size() && m_state == State::Body && !m_stopped) {
    const QByteArrayView rest = data.sliced(used);
    bool complete = false;
    switch (m_chunkStep) {
      case ChunkStep::Size: {
        used += takeLine(rest, kMaxChunkLineBytes, &complete);
        // A partial line stays in m_pending; takeLine consumed all of rest, so the loop ends.
        if (!complete) break;
        const std::optional<qint64> size = chunkSize(m_pending);
        m_pending.clear();
        if (!size) {
          fail(kMalformedChunks);
          break;
        }
        m_remaining = *size;
        m_chunkStep = *size > 0 ? ChunkStep::Data : ChunkStep::Trailer;
        break;
      }
      case ChunkStep::Data: {
        const QByteArrayView piece = rest.first(qMin<qint64>(rest.size(), m_remaining));
        used += piece.size();
        m_remaining -= piece.size();
        if (m_remaining == 0) m_chunkStep = ChunkStep::DataEnd;
        handOn(piece, sink);
        break;
      }
      case ChunkStep::DataEnd:
        // Only the line end may follow a chunk's data: an empty line.
        used += takeLine(rest, 0, &complete);
        if (complete) m_chunkStep = ChunkStep::Size;
        break;
      case ChunkStep::Trailer:
        // Trailer lines share one kMaxHeadBytes budget. Each counts its length without CR plus
        // one, and the trailer fields themselves are discarded.
        used += takeLine(rest, qMax<qsizetype>(0, kMaxHeadBytes - m_trailerBytes), &complete);
        if (!complete) break;
        m_trailerBytes += m_pending.size() + 1;
        if (m_pending.isEmpty()) m_state = State::Done;
        m_pending.clear();
        break;
    }
  }
  return used;
}

qsizetype HttpResponseReader::takeLine(QByteArrayView data, qsizetype cap, bool *complete) {
  const qsizetype newline = data.indexOf('\n');
  *complete = newline >= 0;
  const QByteArrayView part = *complete ? data.first(newline) : data;
  // cap + 1 allows the carriage return before it is chopped. Example with cap 0: "\r\n" passes as
  // an empty line, while "x\r\n" (part size 2) fails.
  if (m_pending.size() + part.size() > cap + 1) {  // + 1: the line's carriage return
    fail(kMalformedChunks);
    *complete = false;
    return part.size();
  }
  m_pending.append(part);
  if (*complete) {
    if (m_pending.endsWith('\r')) m_pending.chop(1);
    if (m_pending.size() > cap) {
      fail(kMalformedChunks);
      *complete = false;
    }
    // newline + 1 also consumes the LF itself.
    return newline + 1;
  }
  return part.size();
}

void HttpResponseReader::handOn(QByteArrayView piece, const BodySink &sink) {
  // The sink never sees an empty piece. m_bodyRead also counts a piece the sink refused.
  if (piece.isEmpty()) return;
  m_bodyRead += piece.size();
  // m_stopped halts read() and readChunked() but leaves the state in Body.
  if (!sink(piece)) m_stopped = true;
}

void HttpResponseReader::fail(const QString &why) {
  m_state = State::Failed;
  m_error = why;
  // Failed makes read() break on the next pass, because only Head and Body are read.
  m_pending.clear();
}
