#pragma once
// What the sixteen keys of the remote window send, without any widget.
//
// Keys are numbered 0..15 (Button1..Button16), four rows of four.
//   EasyWave: key k in channel area a sends channel a * 4 + k / 4 and button k % 4,
//             so each row is one channel with its four buttons and the channel area
//             picks the block of channels 0-3, 4-7, 8-11 or 12-15.
//   Infrared: a code from the table of the channel area; each ON key (even key
//             number) has an odd code and the OFF key to its right the even code
//             below it. Codes 2 and 3 are on no key: code 2 is the extra contact.
// The last two keys have no infrared code in area 4 (codes above 63 do not exist)
// and no EasyWave meaning there either (channel 15 offers buttons 0 and 1 only), so
// they are hidden in that area. What the box accepts is stated in boxrules.h; how the
// keys look and what they are called is the remote window's.

#include <QtGlobal>
#include <optional>

namespace remotekeys {

inline constexpr int KeyCount = 16;
inline constexpr int AreaCount = 4;

struct EasyWaveCommand {
  int channel;
  int button;
  bool operator==(const EasyWaveCommand &) const = default;
};
// The channel and button key 0..15 sends in channel area 0..3.
EasyWaveCommand easyWaveCommand(int area, int key);
// The infrared code of key 0..15 in channel area 0..3; none for the keys hidden there.
std::optional<int> infraredCode(int area, int key);
// Whether the last two keys are offered in channel area 0..3: only where the box has
// the EasyWave button of the last key.
bool lastKeysShown(int area);

}  // namespace remotekeys
