#pragma once
// Reads the system's font configuration on a thread of its own while main() makes the
// application object, so that the main window finds it ready when it first measures a
// text. On Linux this is fontconfig's set-up (its configuration files and the caches
// of every font folder), which otherwise ran inside the main window's creation and
// took a tenth of the start-up; Windows has nothing to read ahead, and no thread runs.

#include <thread>

class FontPreload {
 public:
  FontPreload();  // one per system: fontpreload_<system>.cpp
  ~FontPreload() { wait(); }
  FontPreload(const FontPreload &) = delete;
  FontPreload &operator=(const FontPreload &) = delete;

  // Returns once the configuration is read.
  void wait() {
    if (m_reader.joinable()) m_reader.join();
  }

 private:
  std::thread m_reader;
};
