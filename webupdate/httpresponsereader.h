#pragma once
// Reads one HTTP/1.1 response from a connection as its bytes arrive, in pieces of any
// size, without holding the body: body bytes are handed on as they are found.
//
// - The head (status line and header fields) may take at most kMaxHeadBytes; interim
//   1xx responses are skipped.
// - The body is framed by chunked transfer coding, by Content-Length, or else runs
//   to the end of the connection. 204 and 304 have none.
// - Anything it cannot read for certain (a malformed status line, header field or
//   chunk, Content-Length values that disagree) fails the response: a body is never
//   guessed at.
// - Bytes after the end of the response are left unread.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>

class HttpResponseReader {
 public:
  enum class State { Head, Body, Done, Failed };

  static constexpr qsizetype kMaxHeadBytes = 64 * 1024;
  static constexpr qsizetype kMaxChunkLineBytes = 4 * 1024;

  // Receives the body in order. Returning false stops reading (the caller ended the
  // transfer); the reader then takes no further bytes.
  using BodySink = std::function<bool(QByteArrayView piece)>;

  // Reads from data and returns how many bytes were used. Stops early once the head
  // has been read (so the caller can look at it before any body byte), when the
  // response is done or failed, and when the sink says stop.
  qsizetype read(QByteArrayView data, const BodySink &sink);
  // The connection ended: a body that runs to the end is complete, anything else
  // still open fails.
  void readEnd();

  State state() const { return m_state; }
  bool headRead() const { return m_headRead; }
  QString errorText() const { return m_error; }  // English, for the log and tests

  int status() const { return m_status; }
  QByteArray reason() const { return m_reason; }
  // The field's values (names compared without case), joined by ", "; empty when absent.
  QByteArray header(QByteArrayView name) const;
  // The body's announced length; -1 when it is chunked or runs to the end.
  qint64 contentLength() const { return m_framing == Framing::Length ? m_length : -1; }
  qint64 bodyBytesRead() const { return m_bodyRead; }

 private:
  enum class Framing { None, Length, Chunked, UntilEnd };
  enum class ChunkStep { Size, Data, DataEnd, Trailer };

  qsizetype readHead(QByteArrayView data);
  bool parseHead(QByteArrayView head);
  bool parseStatusLine(QByteArrayView line);
  bool chooseFraming();
  qsizetype readBody(QByteArrayView data, const BodySink &sink);
  qsizetype readChunked(QByteArrayView data, const BodySink &sink);
  qsizetype takeLine(QByteArrayView data, qsizetype cap, bool *complete);
  void handOn(QByteArrayView piece, const BodySink &sink);
  void fail(const QString &why);

  State m_state = State::Head;
  bool m_headRead = false;
  bool m_stopped = false;
  QString m_error;
  QByteArray m_pending;  // an unfinished head or chunk line
  int m_status = 0;
  QByteArray m_reason;
  QList<QPair<QByteArray, QByteArray>> m_fields;  // lower-case name, value
  Framing m_framing = Framing::None;
  qint64 m_length = 0;     // Content-Length
  qint64 m_remaining = 0;  // of the announced length or the current chunk
  qint64 m_bodyRead = 0;
  ChunkStep m_chunkStep = ChunkStep::Size;
  qsizetype m_trailerBytes = 0;
};
