/*
 * Turns the box's bytes into text and builds the translated sentences that tell a user why a box
 * could not be reached or used. Each sentence goes through the local tr under the context
 * "BoxRules", so one catalogue serves every front end; the port name is filled in with arg, and an
 * unrecognised open failure falls back to the system's own words.
 */
#include "boxrules.h"

#include <QByteArray>
#include <QCoreApplication>

namespace boxrules {

namespace {
QString tr(const char *text) { return QCoreApplication::translate("BoxRules", text); }
}  // namespace

QString deviceText(const QByteArray &bytes) {
  // Qt's own decoders know no Windows code page on every platform the program runs
  // on; only 0x80..0x9F differ from Latin-1. The five bytes the page leaves unused
  // show as the replacement character.
  static constexpr char16_t kHighControls[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                                 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  QString text;
  // One QChar comes out per byte, so the reservation is exact.
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = quint8(c);
    // Only 0x80..0x9F go through the table: 0x85 indexes kHighControls[5]. Every other byte
    // becomes the code point of the same number, as in Latin-1.
    text += byte >= 0x80 && byte < 0xA0 ? QChar(kHighControls[byte - 0x80]) : QChar(byte);
  }
  return text;
}

QString infraredAddressRefusedText() {
  return tr("The infrared address cannot be set while the compatible mode is on.");
}

QString portOpenFailureText(const QString &port, PortOpenError::Cause cause, const QString &systemText) {
  switch (cause) {
    case PortOpenError::NoPermission:
      return tr("The port %1 could not be opened: no permission. Install the udev rule 70-zuvanto.rules "
                "(see the manual, \"Linux: permission to use the box\").")
          .arg(port);
    case PortOpenError::Busy:
      return tr("The port %1 could not be opened: another program is using it.").arg(port);
    case PortOpenError::NotFound:
      return tr("The port %1 could not be opened: there is no such port.").arg(port);
    // Other leaves the switch, as would any cause not listed, and gets the generic sentence below.
    case PortOpenError::Other:
      break;
  }
  // Both placeholders are filled by one arg call, so a percent sign inside the port name is not
  // taken for %2.
  return tr("The port %1 could not be opened: %2").arg(port, systemText);
}

QString answeredWronglyText(const QString &port) {
  return tr("The box on %1 answered wrongly: its firmware version could not be read.").arg(port);
}

QString noAnswerText(const QString &port) { return tr("The box on %1 did not answer.").arg(port); }

QString connectionLostText(const QString &port) {
  return tr("The connection to the box on %1 was lost: the box was unplugged or stopped working.").arg(port);
}

}  // namespace boxrules
