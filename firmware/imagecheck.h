#pragma once
// Whether a firmware image is a sound Intel HEX image for the box. The firmware update
// checks it before the box is sent into its bootloader: a damaged file must not leave
// the box waiting there with a flasher that then refuses the file.
//
// No widgets: the window and zuvanto-ctl call the same check.

#include <QByteArray>
#include <QString>

// The box's flash as the flasher addresses it: 32 KiB of application flash and the
// 4 KiB boot section above it. The flasher refuses a record beyond this; one inside
// the boot section it leaves out (--suppress-bootloader-mem).
inline constexpr int kTargetFlashBytes = 0x9000;

struct ImageCheck {
  enum class Problem {
    None,          // a sound image
    Unreadable,    // the file cannot be opened or read
    TooLarge,      // far larger than any image of the flash can be
    BadRecord,     // a line that is not a record (no ':', not hexadecimal, wrong length)
    BadChecksum,   // a record whose checksum does not match its bytes
    UnknownType,   // a record type Intel HEX does not have
    OutsideFlash,  // data for an address beyond the flash
    NoData,        // no data record before the end record
    NoEndRecord,   // the file ends without its end record (cut short)
  };
  Problem problem = Problem::None;
  int line = 0;  // the line the problem lies in, from 1; 0 when it concerns the whole file
  QString text;  // what the user is told, translated; empty for a sound image
  bool ok() const { return problem == Problem::None; }
};

// Checks the image file at path against a flash of flashSize bytes (kTargetFlashBytes
// for the box): record syntax, checksums, record types, every data byte's address, an
// end record. Text after the end record is not read, as the flasher does not read it.
// Blank lines and line ends of CR LF or LF are accepted.
ImageCheck checkIntelHexImage(const QString &path, int flashSize);

// The same check on an image's content; name is the file name the texts give.
ImageCheck checkIntelHexContent(const QByteArray &content, int flashSize, const QString &name);
