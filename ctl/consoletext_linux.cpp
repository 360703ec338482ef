#include "consoletext.h"

ConsoleText::ConsoleText() = default;
ConsoleText::~ConsoleText() = default;
