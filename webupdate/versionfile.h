#pragma once
// The version file "Zuvanto.ver": an INI-style text whose section [info] names the
// release ("FileStamp", "Filename", "Version"). The copy on the maker's server also
// carries the installer's "Size" and "SHA256" and an Ed25519 "Signature", so that a
// changed file or installer on the server or on the way is never believed.
//
// Reading rules (those of the system's INI reader): section and key names are
// compared without regard to letter case, the first occurrence of a key counts,
// blanks and tabs around names and values are dropped, an absent key reads as "".
//
// The signed message (scripts/sign-release makes exactly the same bytes):
//   1. a UTF-8 byte-order mark at the very start is dropped;
//   2. the bytes are split into lines at LF; the empty piece after a final LF is
//      not a line; one CR at the end of a line is dropped;
//   3. a line is the signature line when the text before its first "=", stripped of
//      blanks and tabs, is "Signature" in any letter case;
//   4. the message is every other line, in order, each followed by one LF.
// The file must hold exactly one signature line, in section [info]; its value is the
// 64-byte signature in base64.

#include <QByteArray>
#include <QString>
#include <optional>

inline constexpr char kVersionFileName[] = "Zuvanto.ver";
// A real version file is a few hundred bytes; anything far larger is not one.
inline constexpr qint64 kMaxVersionFileBytes = 64 * 1024;

// The value of key in section of an INI text; "" when absent.
QString iniValue(const QByteArray &text, const QString &section, const QString &key);

// The bytes the signature covers (see above); signatureLines, when given, receives
// how many signature lines the text holds.
QByteArray versionFileSignedMessage(const QByteArray &text, int *signatureLines = nullptr);

// True when signature is a valid Ed25519 signature of message under the raw 32-byte
// publicKey. Malformed keys and signatures are simply not valid.
bool verifyEd25519(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);

// A plain file name: 1 to 255 of the ASCII letters, digits, '.', '-', '_', not
// starting with '.'. Only such a name may be appended to the download address and
// used for the local copy, so the server cannot point elsewhere or at a path.
bool isSafeInstallerFileName(const QString &name);

enum class VersionFileStatus {
  Usable,
  Unreadable,         // missing, too large, or not a version file at all
  Unsigned,           // no signature line in section [info]
  BadSignature,       // signature malformed, doubled or not matching the content
  NoTrustedKey,       // the program holds no usable public key
  UnsafeFilename,     // "Filename" is not a plain file name
  BadInstallerFacts,  // "Size" or "SHA256" missing or malformed
};

struct ServerVersionInfo {
  QString fileStamp;  // as read; judged by the time-stamp rules
  QString filename;   // a safe file name
  QString version;    // carried only
  qint64 size = -1;   // the installer's size in bytes
  QByteArray sha256;  // the installer's SHA-256 digest, 32 raw bytes
};

struct ServerVersionFile {
  VersionFileStatus status = VersionFileStatus::Unreadable;
  ServerVersionInfo info;  // filled only when status is Usable
};

// Judges a version file fetched from the server. Only a Usable file may be acted on;
// every other status means "No update information available".
ServerVersionFile readServerVersionFile(const QByteArray &text, const QByteArray &publicKey);
ServerVersionFile readServerVersionFileAt(const QString &path, const QByteArray &publicKey);

// A short English description of a status, for logs and test messages.
const char *versionFileStatusName(VersionFileStatus status);

// "FileStamp" of the version file installed beside the program; nullopt when there
// is no such file. A file that cannot be read gives "".
std::optional<QString> readLocalFileStamp(const QString &path);
