#pragma once
// What the sixteen keys of the remote window stand for, without any widget.
//
// Keys are numbered 0..15 (Button1..Button16), four rows of four. A key's tag is
// the code it stands for in the layout last applied:
//   EasyWave: row * 256 + column. The key sends channel channelArea * 4 + row and
//             button column, so each row is one channel with its four buttons and
//             the channel area picks the block of channels 0-3, 4-7, 8-11 or 12-15.
//   Infrared: a code from the table of the channel area; each ON key (even key
//             number) has an odd code and the OFF key to its right the even code
//             below it. Codes 2 and 3 are on no key: code 2 is the extra contact.
// The last two keys have no infrared code in area 4 (codes above 63 do not exist)
// and no EasyWave meaning there either (channel 15 offers buttons 0 and 1 only), so
// they are hidden in that area. What the box accepts is stated in boxrules.h.

#include <QtGlobal>
#include <optional>

namespace remotekeys {

inline constexpr int KeyCount = 16;
inline constexpr int AreaCount = 4;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb &) const = default;
};

struct LampColours {
  Rgb on;
  Rgb off;
};

inline constexpr LampColours EasyWaveLamp{{0, 118, 236}, {7, 56, 129}};  // blue, dark blue
inline constexpr LampColours InfraredLamp{{255, 0, 0}, {94, 0, 0}};      // red, dark red
inline constexpr Rgb ExtraContactLampOn{0, 255, 0};                      // green while EXT is held

// The EasyWave tag of key 0..15.
int easyWaveTag(int key);
// The infrared tag of key 0..15 in channel area 0..3; none for the keys hidden there.
std::optional<int> infraredTag(int area, int key);
// Whether the last two keys are offered in channel area 0..3: only where the box has
// the EasyWave button of the last key.
bool lastKeysShown(int area);

struct EasyWaveCommand {
  int channel;
  int button;
  bool operator==(const EasyWaveCommand &) const = default;
};
// The channel and button an EasyWave tag sends in channel area 0..3.
EasyWaveCommand easyWaveCommand(int area, int tag);

// The English source text of the channel label for area 0..3 (to be translated in
// the context "RemoteWindow").
const char *channelLabelText(int area);

}  // namespace remotekeys
