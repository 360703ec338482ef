#include "fontpreload.h"

#include <fontconfig/fontconfig.h>

#include <system_error>

FontPreload::FontPreload() {
  // fontconfig makes its configuration once per process, safely from any thread; Qt's
  // own call later only picks it up.
  try {
    m_reader = std::thread([] { FcInit(); });
  } catch (const std::system_error &) {
    // No thread to be had: Qt reads the configuration itself, as it would without this.
  }
}
