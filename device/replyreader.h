#pragma once
// Reading the box's replies. After a query the program waits ReplyDelayMs,
// then reads the header: exactly the two bytes '*' and the query's letter;
// anything else, or fewer bytes, means the box did not answer. Then it reads
// the line one byte at a time until LF, or until a read brings nothing (time-out).
//
// A box that streams bytes without end must not hold the window for ever: a
// line ends after MaxLineBytes bytes at the latest. Bytes the reading leaves
// behind stay in the input queue until the next purge (every handshake starts
// with one).

#include <QByteArray>
#include <QString>
#include <functional>

class ComPort;

namespace reply {

// The reply line buffer: 50 places, LF included. Only the first four payload
// bytes of a line are ever interpreted; bytes beyond the buffer are read and dropped.
inline constexpr int LineBufferSize = 50;
// Most bytes one line may take, and the longest identification text.
inline constexpr int MaxLineBytes = 4096;

enum class LineEnd {
  Lf,       // the line feed came
  TimeOut,  // a read brought nothing
  Capped,   // MaxLineBytes came without a line feed; reading stopped there
};

// True when exactly the two bytes '*' and letter came.
bool readHeader(ComPort &port, char letter);

// The payload of a "*V", "*c" or "*E" line: the bytes stored before the LF,
// or all stored bytes when the line ended otherwise; at most LineBufferSize.
QByteArray readLine(ComPort &port, LineEnd *end = nullptr);

// The identification line: each byte other than LF is handed to onByte as soon
// as it arrives (the labels grow with the text). At most MaxLineBytes bytes of
// text are delivered; then reading stops and the rest of an endless line is
// left to the next purge.
LineEnd readLineInto(ComPort &port, const std::function<void(char)> &onByte);

// The payload of "*c" and "*E": one raw byte before the LF, and that byte may be 0x0A
// itself (a switch time of 1000 ms goes as 10). So the first byte is the value, never
// the line's end, and the rest of the line is read up to its LF and dropped. Empty
// when the box sent nothing.
QByteArray readByteReply(ComPort &port);

}  // namespace reply

// The firmware version from the four hexadecimal digits that open the "*V"
// payload: major high, major low, minor high, minor low (either case).
struct FirmwareVersion {
  int major = 0;
  int minor = 0;
  bool majorOk = false;  // the first two digits were hexadecimal
  bool ok = false;       // all four were
};
// A digit that is missing (the line ended early) counts as not hexadecimal.
FirmwareVersion parseFirmwareVersion(const QByteArray &payload);

// "V" + major + "." + minor in decimal without leading zeros: 1, 10 -> "V1.10".
QString versionText(int major, int minor);
