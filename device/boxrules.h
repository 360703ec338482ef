#pragma once
// What the box accepts and how it is to be driven, stated once for every front end:
// the window, zuvanto-ctl and the tests take their ranges, bytes, timings and the
// texts for a box that cannot be reached from here. The box simulator plays the box
// and keeps its own copy on purpose.
//
// Whether a box is good enough to use after its handshake is BoxState::usable.

#include <QString>
#include <QtGlobal>

#include "portopenerror.h"

class QByteArray;

namespace boxrules {

// --- EasyWave keys ---------------------------------------------------------------------
// Sixteen channels 0..15 of four buttons 0..3 each, except the last channel, which has
// only buttons 0 and 1.
inline constexpr int EasyWaveChannelCount = 16;
inline constexpr int EasyWaveButtonsPerChannel = 4;
inline constexpr int LastEasyWaveChannel = EasyWaveChannelCount - 1;
inline constexpr int LastChannelButtonCount = 2;

// How many buttons the channel has; 0 for a channel that does not exist.
constexpr int easyWaveButtonCount(int channel) {
  if (channel < 0 || channel > LastEasyWaveChannel) return 0;
  return channel == LastEasyWaveChannel ? LastChannelButtonCount : EasyWaveButtonsPerChannel;
}
constexpr bool isEasyWaveKey(int channel, int button) { return button >= 0 && button < easyWaveButtonCount(channel); }

// --- infrared keys -----------------------------------------------------------------------
inline constexpr int MinInfraredCode = 0;
inline constexpr int MaxInfraredCode = 63;
// The code the extra contact goes out as when it is sent by infrared.
inline constexpr int ExtraContactInfraredCode = 2;
constexpr bool isInfraredCode(int code) { return code >= MinInfraredCode && code <= MaxInfraredCode; }

// Infrared remote addresses 1..4; on the wire each is one byte, 0x0C..0x0F.
inline constexpr int MinInfraredAddress = 1;
inline constexpr int MaxInfraredAddress = 4;
constexpr bool isInfraredAddress(int address) { return address >= MinInfraredAddress && address <= MaxInfraredAddress; }
constexpr int infraredAddressByte(int address) { return 0x0B + address; }

// --- extra-contact switch time -----------------------------------------------------------
// The box counts the switch time in units of 100 ms, one byte on the wire; the program
// offers 100..10000 ms in steps of one unit.
inline constexpr int SwitchTimeUnitMs = 100;
inline constexpr int MinSwitchTimeMs = 100;
inline constexpr int MaxSwitchTimeMs = 10000;
inline constexpr int SwitchTimeStepMs = SwitchTimeUnitMs;
constexpr bool isSwitchTime(int ms) {
  return ms >= MinSwitchTimeMs && ms <= MaxSwitchTimeMs && ms % SwitchTimeStepMs == 0;
}
// The byte of a switch time (truncated to whole units, low 8 bits kept by the caller),
// and the time a byte from the box stands for.
constexpr int switchTimeUnits(int ms) { return ms / SwitchTimeUnitMs; }
constexpr int switchTimeMsOfUnits(int units) { return units * SwitchTimeUnitMs; }

// --- holding keys -----------------------------------------------------------------------
// A key press is followed by the release command when the key is let go; a key pressed
// for a fixed time (zuvanto-ctl) is held this long unless told otherwise, and at most
// the longest hold.
inline constexpr int DefaultKeyHoldMs = 300;
inline constexpr int MaxKeyHoldMs = 60000;
// The extra contact stays switched for the switch time, then the release follows. A
// time beyond the offered range counts as its nearest bound, as the settings panel
// shows it.
constexpr int extraContactHoldMs(int switchTimeMs) { return qBound(MinSwitchTimeMs, switchTimeMs, MaxSwitchTimeMs); }

// --- the infrared address ------------------------------------------------------------
// The box ignores the address while the compatible mode is on: the window then offers no
// address buttons, zuvanto-ctl and the bridge refuse it with this text.
constexpr bool acceptsInfraredAddress(bool compatibleModeOn) { return !compatibleModeOn; }
QString infraredAddressRefusedText();

// --- what the box says -----------------------------------------------------------------
// The box's identification as text. The box sends 8-bit text in the Windows code page
// 1252 of the platform its maker writes for: a byte above 127 is read as that page
// shows it, not as Latin-1 (whose 0x80..0x9F are control characters).
QString deviceText(const QByteArray &bytes);

// --- a box that cannot be reached ------------------------------------------------------
// The one sentence that says why the port of a box could not be opened and what to do
// about it; systemText is the system's own words, used when no cause is known.
QString portOpenFailureText(const QString &port, PortOpenError::Cause cause, const QString &systemText);
// A box whose port opened but which cannot be used: it gave no usable firmware version
// (the port stays open), or it did not answer at all (the port was closed again).
QString answeredWronglyText(const QString &port);
QString noAnswerText(const QString &port);
// The port of a box that was in use failed or went away: the box was pulled or stopped.
QString connectionLostText(const QString &port);

}  // namespace boxrules
