#pragma once
// zuvanto-ctl's standard output or standard error as the device of a QTextStream,
// which hands it UTF-8. On Linux the bytes go out as they are: the terminal reads what
// the locale says, which is UTF-8 wherever German is shown. A Windows console is given
// the text as wide characters: the C runtime reads the bytes it writes to a console as
// the locale's ANSI code page, whatever the console's own, so UTF-8's "ä" showed as
// "Ã¤". Redirected to a file or a pipe, Windows gets UTF-8 bytes with its own line ends.

#include <QIODevice>
#include <memory>

class ConsoleText : public QIODevice {
 public:
  enum class Channel { Output, Error };

  explicit ConsoleText(Channel channel);  // opened for writing
  ~ConsoleText() override;

  bool isSequential() const override { return true; }
  // A terminal (a console on Windows) shows progress as it grows on one line; a file
  // or a pipe gets whole lines.
  bool isTerminal() const;

 protected:
  qint64 readData(char *, qint64) override { return -1; }
  qint64 writeData(const char *data, qint64 size) override;

 private:
  struct Target;  // the system's handle, and how text reaches it
  std::unique_ptr<Target> m_target;
};
