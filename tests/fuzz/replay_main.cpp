// Runs a fuzz target without libFuzzer: every file of the given corpus folders (or
// the given files), and systematic mutations of each, go through
// LLVMFuzzerTestOneInput(). A crash, a sanitizer report or a trap inside the target
// fails the run; so does an empty corpus, which would test nothing.
//
//   <name>_replay [--every N] <corpus folder or file>...
//
// With --every N each corpus file still runs, but of the mutations only every N-th,
// counted through the whole replay in the files' sorted order: the same sample on
// every run, so a failure comes back. The Windows build takes a sample because every
// input runs through Wine, where the settings replay alone took ten minutes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;
long long runs = 0;
long long mutations = 0;
long long every = 1;

void run(const Bytes &b) {
  // A copy of exactly the input's size, so a read past its end is one past an allocation.
  const auto copy = std::make_unique<uint8_t[]>(b.size() ? b.size() : 1);
  if (!b.empty()) std::memcpy(copy.get(), b.data(), b.size());
  LLVMFuzzerTestOneInput(copy.get(), b.size());
  ++runs;
}

void runMutation(const Bytes &b) {
  if (mutations++ % every == 0) run(b);
}

void mutate(const Bytes &in) {
  run(in);
  for (size_t n = 0; n < in.size(); ++n) runMutation(Bytes(in.begin(), in.begin() + n));
  for (size_t i = 0; i < in.size(); ++i) {
    Bytes b = in;
    for (uint8_t v : {uint8_t(0x00), uint8_t(0xff), uint8_t(in[i] ^ 0x01), uint8_t(in[i] ^ 0x80)}) {
      b[i] = v;
      runMutation(b);
    }
  }
  // 32-bit words (counts, offsets, lengths) set to values near the limits.
  for (size_t i = 0; i + 4 <= in.size(); i += 4) {
    for (uint32_t v :
         {0x7fffffffu, 0xffffffffu, 0xfffffff8u, 0x80000000u, uint32_t(in.size()), uint32_t(in.size() - 1)}) {
      Bytes b = in;
      for (int k = 0; k < 4; ++k) {
        b[i + k] = uint8_t(v >> (8 * k));  // little-endian
      }
      runMutation(b);
      for (int k = 0; k < 4; ++k) {
        b[i + k] = uint8_t(v >> (8 * (3 - k)));  // big-endian
      }
      runMutation(b);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--every") == 0 && i + 1 < argc) {
      every = std::max(1LL, std::atoll(argv[++i]));
      continue;
    }
    std::error_code ec;
    if (std::filesystem::is_directory(argv[i], ec)) {
      for (const auto &e : std::filesystem::directory_iterator(argv[i]))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      files.emplace_back(argv[i]);
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s [--every N] <corpus folder or file>... (no input found)\n", argv[0]);
    return 2;
  }
  for (const auto &f : files) {
    std::ifstream s(f, std::ios::binary);
    if (!s) {
      std::fprintf(stderr, "cannot read %s\n", f.string().c_str());
      return 2;
    }
    const Bytes in((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
    mutate(in);
  }
  std::printf("%lld inputs from %zu corpus files ran without fault", runs, files.size());
  if (every > 1) std::printf(" (1 in %lld of %lld mutations)", every, mutations);
  std::printf("\n");
  return 0;
}
