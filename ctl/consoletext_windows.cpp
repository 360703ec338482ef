/*
 * Writes a QTextStream's UTF-8 bytes to the Windows standard output or standard error, turning
 * each line end into CR LF. A console is given the text decoded to wide characters; a file or pipe
 * gets the bytes. The constructor fixes the handle and whether it is a console.
 */
#include "consoletext.h"

#include <QStringDecoder>

#include <windows.h>

namespace {

bool writeBytes(HANDLE handle, const QByteArray &bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    // WriteFile may take only part of the bytes, so the loop goes on from where it stopped. A zero
    // count counts as failure, which keeps the loop from spinning forever.
    if (!WriteFile(handle, bytes.constData() + done, DWORD(bytes.size() - done), &written, nullptr) || written == 0)
      return false;
    done += written;
  }
  return true;
}

bool writeCharacters(HANDLE console, const QString &text) {
  qsizetype done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    // The counts are UTF-16 code units, which is what text.size() and utf16() measure.
    if (!WriteConsoleW(console, text.utf16() + done, DWORD(text.size() - done), &written, nullptr) || written == 0)
      return false;
    done += written;
  }
  return true;
}

}  // namespace

struct ConsoleText::Target {
  HANDLE handle = nullptr;
  bool console = false;
  // A character that a write cuts in two waits here for its rest.
  QStringDecoder decoder{QStringDecoder::Utf8};
};

bool ConsoleText::isTerminal() const { return m_target->console; }

ConsoleText::ConsoleText(Channel channel) : m_target(new Target) {
  m_target->handle = GetStdHandle(channel == Channel::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails for a file or a pipe, so success marks a console.
  m_target->console = GetConsoleMode(m_target->handle, &mode) != 0;
  open(WriteOnly | Unbuffered);
}

ConsoleText::~ConsoleText() = default;

// Lines end in CR LF, as the C runtime's text mode ended them before.
qint64 ConsoleText::writeData(const char *data, qint64 size) {
  QByteArray bytes(data, size);
  // Replacing before decoding is sound because the byte '\n' never occurs inside a multibyte UTF-8
  // sequence.
  bytes.replace('\n', "\r\n");
  const bool written = m_target->console ? writeCharacters(m_target->handle, m_target->decoder.decode(bytes))
                                         : writeBytes(m_target->handle, bytes);
  // The caller's size is returned rather than the longer CR LF count, since the stream counts its
  // own bytes. Bytes the decoder still holds count as written.
  return written ? size : -1;
}
