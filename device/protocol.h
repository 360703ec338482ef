#pragma once
// The box's command set, each command composed in this one place. A command is
// '*', a letter, then nothing, '?' for a query, or raw parameter bytes (the
// value 12 goes out as the byte 0x0C). There is no terminator, length or
// checksum. Parameters are cut to their low 8 bits, as the box takes one byte.
//
// Commands that have a reply are answered by '*' and the same letter, then a
// line ending in LF (see replyreader.h).

#include <QByteArray>
#include <QtGlobal>

#include "boxrules.h"

namespace protocol {

// Time the box gets to answer a query before its reply is read.
inline constexpr quint32 ReplyDelayMs = 50;

// The reply letters of the four queries.
inline constexpr char IdentifyLetter = 'D';
inline constexpr char VersionLetter = 'V';
inline constexpr char CompatibleLetter = 'c';
inline constexpr char SwitchTimeLetter = 'E';

inline char lowByte(int value) { return static_cast<char>(value & 0xFF); }

inline QByteArray command(char letter) { return QByteArray("*") + letter; }
inline QByteArray command(char letter, char p1) { return command(letter) + p1; }
inline QByteArray command(char letter, char p1, char p2) { return command(letter, p1) + p2; }

// Queries (each answered by a line).
inline QByteArray cmdIdentify() { return command('D'); }              // 2A 44
inline QByteArray cmdVersion() { return command('V'); }               // 2A 56
inline QByteArray cmdQueryCompatible() { return command('c', '?'); }  // 2A 63 3F
inline QByteArray cmdQuerySwitchTime() { return command('E', '?'); }  // 2A 45 3F

// Settings (no reply).
inline QByteArray cmdSetAddress(int address1to4) {
  return command('a', lowByte(boxrules::infraredAddressByte(address1to4)));
}
inline QByteArray cmdSetCompatible(bool on) { return command('c', on ? '\x01' : '\x00'); }
// Switch time in ms; the box counts in whole units of 100 ms (truncated).
inline QByteArray cmdSetSwitchTime(int ms) { return command('E', lowByte(boxrules::switchTimeUnits(ms))); }

// Keys (no reply).
inline QByteArray cmdEasyWaveKey(int channel, int button) { return command('t', lowByte(channel), lowByte(button)); }
inline QByteArray cmdInfraredKey(int addressByte, int code) {
  return command('i', lowByte(addressByte), lowByte(code));
}
inline QByteArray cmdExtraContact() { return command('e'); }
inline QByteArray cmdKeyRelease() { return command('*'); }
// The box leaves its serial port and comes back as its USB bootloader.
inline QByteArray cmdBootloader() { return command('U'); }

}  // namespace protocol
