#pragma once
// Reads the system's font configuration on a thread of its own while main() makes the
// application object, so that the main window finds it ready when it first measures a
// text. On Linux this is fontconfig's set-up (its configuration files and the caches
// of every font folder), which otherwise ran inside the main window's creation and
// took a tenth of the start-up; Windows has nothing to read ahead.

#include <memory>

class FontPreload {
 public:
  FontPreload();
  // Waits for the reading, as wait() does.
  ~FontPreload();
  FontPreload(const FontPreload &) = delete;
  FontPreload &operator=(const FontPreload &) = delete;

  // Returns once the configuration is read: Qt, asking before, would read its own copy.
  void wait();

 private:
  struct Reader;
  std::unique_ptr<Reader> m_reader;
};
