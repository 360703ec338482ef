#include "ctl/consoletext.h"

ConsoleText::ConsoleText() = default;
ConsoleText::~ConsoleText() = default;
