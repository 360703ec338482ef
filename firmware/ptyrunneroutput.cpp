// What both runners share: the console's line breaks turned back into "\n", and the
// run to the end inside an event loop.

#include "firmware/ptyrunner.h"

#include <QEventLoop>
#include <exception>

void PtyProcessRunner::emitText(QByteArray bytes, bool atEnd) {
  // The terminal turns every "\n" into "\r\n" (and a program's own "\r\n" into
  // "\r\r\n"): any run of "\r" that ends in "\n" is one line break. A run of "\r" at
  // the end of a piece may still be followed by its "\n", so it waits for the next one.
  bytes.prepend(QByteArray(pendingCR_, '\r'));
  pendingCR_ = 0;
  if (!atEnd) {
    while (bytes.endsWith('\r')) {
      bytes.chop(1);
      ++pendingCR_;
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
  const QString text = decoder_(out);
  if (!text.isEmpty()) emit output(text);
}

PtyRunResult runInPty(const QString &program, const QStringList &arguments,
                      const QString &workingFolder, int timeLimitMs,
                      const std::function<void(const QString &)> &onOutput) {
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
  QObject::connect(&runner, &PtyProcessRunner::finished, &loop,
                   [&](int exitCode, PtyProcessRunner::End end) {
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
