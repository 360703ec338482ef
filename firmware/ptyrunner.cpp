// What both runners share: the state a new run starts from, the terminal's bytes
// decoded back into the program's text, and the run to the end inside an event loop.

#include "ptyrunner.h"

#include <QEventLoop>
#include <exception>

bool PtyProcessRunner::beginRun() {
  if (isRunning()) {
    m_error = tr("A program is still running.");
    return false;
  }
  m_error.clear();
  m_exited = false;
  m_exitStatus = 0;
  m_timedOut = false;
  m_terminated = false;
  m_text.reset();
  return true;
}

void PtyProcessRunner::emitText(QByteArray bytes, bool atEnd) {
  const QString text = m_text.decode(std::move(bytes), atEnd);
  if (!text.isEmpty()) emit output(text);
}

void PtyTextDecoder::reset() {
  m_pendingCR = 0;
  m_pendingUtf8.clear();
}

namespace {

// How many bytes at the end of text begin a UTF-8 character whose remaining bytes have
// not come yet.
qsizetype unfinishedUtf8(const QByteArray &text) {
  for (qsizetype k = 1; k <= qMin<qsizetype>(3, text.size()); ++k) {
    const auto c = uchar(text.at(text.size() - k));
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: its lead lies further back
    const int length = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 1;
    return length > k ? k : 0;
  }
  return 0;
}

}  // namespace

QString PtyTextDecoder::decode(QByteArray bytes, bool atEnd) {
  // The terminal turns every "\n" into "\r\n" (and a program's own "\r\n" into
  // "\r\r\n"): any run of "\r" that ends in "\n" is one line break. A run of "\r" at
  // the end of a piece may still be followed by its "\n", so it waits for the next one.
  bytes.prepend(QByteArray(m_pendingCR, '\r'));
  m_pendingCR = 0;
  if (!atEnd) {
    while (bytes.endsWith('\r')) {
      bytes.chop(1);
      ++m_pendingCR;
    }
  }
  QByteArray out;
  out.reserve(bytes.size());
  for (qsizetype i = 0; i < bytes.size();) {
    if (bytes.at(i) != '\r') {
      out.append(bytes.at(i++));
      continue;
    }
    qsizetype j = i;
    while (j < bytes.size() && bytes.at(j) == '\r') ++j;
    if (j < bytes.size() && bytes.at(j) == '\n') {
      out.append('\n');
      j += 1;
    } else {
      out.append(bytes.constData() + i, j - i);  // a lone "\r" redraws the line
    }
    i = j;
  }
  // Decoded only up to a whole character: a stateful decoder, fed a broken character
  // across two pieces, may swallow the byte after it (a "\r" redrawing the line).
  out.prepend(m_pendingUtf8);
  m_pendingUtf8 = out.last(atEnd ? 0 : unfinishedUtf8(out));
  out.chop(m_pendingUtf8.size());
  return QString::fromUtf8(out);
}

PtyRunResult runInPty(const QString &program, const QStringList &arguments, const QString &workingFolder,
                      int timeLimitMs, const std::function<void(const QString &)> &onOutput) {
  PtyRunResult result;
  PtyProcessRunner runner;
  runner.setTimeLimit(timeLimitMs);
  QEventLoop loop;
  bool done = false;
  std::exception_ptr failure;
  QObject::connect(&runner, &PtyProcessRunner::output, &loop, [&](const QString &text) {
    result.output += text;
    if (!onOutput || failure) return;
    // An exception must not unwind through the event loop: it ends the run and is
    // raised again once the loop has returned.
    try {
      onOutput(text);
    } catch (...) {
      failure = std::current_exception();
      runner.terminate();
    }
  });
  QObject::connect(&runner, &PtyProcessRunner::finished, &loop, [&](int exitCode, PtyProcessRunner::End end) {
    result.exitCode = exitCode;
    result.timedOut = end == PtyProcessRunner::End::TimedOut;
    result.crashed = end == PtyProcessRunner::End::Crashed;
    done = true;
    loop.quit();
  });
  if (!runner.start(program, arguments, workingFolder)) {
    result.error = runner.errorString();
    return result;
  }
  result.started = true;
  if (!done) loop.exec();
  if (failure) std::rethrow_exception(failure);
  return result;
}
