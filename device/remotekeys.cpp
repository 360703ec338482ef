#include "remotekeys.h"

#include "boxrules.h"

namespace remotekeys {

namespace {

// One column per channel area; -1 marks a key that the area does not offer.
constexpr int InfraredCodes[AreaCount][KeyCount] = {
    {1, 0, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 17, 16},
    {19, 18, 21, 20, 23, 22, 25, 24, 27, 26, 29, 28, 31, 30, 33, 32},
    {35, 34, 37, 36, 39, 38, 41, 40, 43, 42, 45, 44, 47, 46, 49, 48},
    {51, 50, 53, 52, 55, 54, 57, 56, 59, 58, 61, 60, 63, 62, -1, -1},
};

int clampedArea(int area) { return qBound(0, area, AreaCount - 1); }

}  // namespace

EasyWaveCommand easyWaveCommand(int area, int key) { return {area * 4 + key / 4, key % 4}; }

std::optional<int> infraredCode(int area, int key) {
  if (key < 0 || key >= KeyCount) return std::nullopt;
  const int code = InfraredCodes[clampedArea(area)][key];
  if (code < 0) return std::nullopt;
  return code;
}

bool lastKeysShown(int area) {
  const EasyWaveCommand last = easyWaveCommand(clampedArea(area), KeyCount - 1);
  return boxrules::isEasyWaveKey(last.channel, last.button);
}

}  // namespace remotekeys
