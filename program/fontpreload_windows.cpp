#include "fontpreload.h"

// Windows' fonts come from the system, already loaded: nothing to read ahead.
struct FontPreload::Reader {};

FontPreload::FontPreload() = default;
FontPreload::~FontPreload() = default;
void FontPreload::wait() {}
