#include "fontpreload.h"

#include <fontconfig/fontconfig.h>

#include <system_error>
#include <thread>

struct FontPreload::Reader {
  std::thread thread;
};

FontPreload::FontPreload() : m_reader(std::make_unique<Reader>()) {
  // fontconfig makes its configuration once per process, safely from any thread; Qt's
  // own call later only picks it up.
  try {
    m_reader->thread = std::thread([] { FcInit(); });
  } catch (const std::system_error &) {
    // No thread to be had: Qt reads the configuration itself, as it would without this.
  }
}

FontPreload::~FontPreload() { wait(); }

void FontPreload::wait() {
  if (m_reader->thread.joinable()) m_reader->thread.join();
}
