#pragma once
// Feeds a response to an HttpResponseReader the way the downloader does: in pieces of
// a given size, offering what a call left unread again, and ending the connection
// after the last byte when asked to.

#include <QByteArray>
#include <QString>

#include "webupdate/httpresponsereader.h"

struct ResponseOutcome {
  HttpResponseReader::State state = HttpResponseReader::State::Head;
  int status = 0;
  QByteArray reason;
  QByteArray body;
  QString error;
  qint64 contentLength = -1;
  qint64 bodyBytesRead = 0;
  qsizetype used = 0;  // bytes the reader took
  bool stuck = false;  // the reader took nothing while the response was still open

  bool operator==(const ResponseOutcome &) const = default;
};

inline ResponseOutcome feedResponse(QByteArrayView bytes, qsizetype pieceSize, bool endAfterLast) {
  HttpResponseReader reader;
  ResponseOutcome outcome;
  const auto sink = [&](QByteArrayView piece) {
    outcome.body += piece;
    return true;
  };
  const auto open = [&] {
    return reader.state() == HttpResponseReader::State::Head || reader.state() == HttpResponseReader::State::Body;
  };
  for (qsizetype at = 0; at < bytes.size() && open();) {
    QByteArrayView piece = bytes.sliced(at, qMin(pieceSize, bytes.size() - at));
    while (!piece.isEmpty() && open()) {
      const qsizetype used = reader.read(piece, sink);
      if (used == 0) {
        outcome.stuck = true;
        return outcome;
      }
      piece = piece.sliced(used);
      outcome.used += used;
    }
    at += qMin(pieceSize, bytes.size() - at);
  }
  if (endAfterLast) reader.readEnd();
  outcome.state = reader.state();
  outcome.status = reader.status();
  outcome.reason = reader.reason();
  outcome.error = reader.errorText();
  outcome.contentLength = reader.contentLength();
  outcome.bodyBytesRead = reader.bodyBytesRead();
  // How far a failed response was read is of no account.
  if (outcome.state == HttpResponseReader::State::Failed) outcome.used = -1;
  return outcome;
}
