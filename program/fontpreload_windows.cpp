#include "fontpreload.h"

// Windows' fonts come from the system, already loaded: nothing to read ahead.
FontPreload::FontPreload() = default;
