#include "consoletext.h"

#include <windows.h>

namespace {

bool isConsole(DWORD handleId) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(handleId), &mode) != 0;
}

}  // namespace

ConsoleText::ConsoleText() {
  if (!isConsole(STD_OUTPUT_HANDLE) && !isConsole(STD_ERROR_HANDLE)) return;
  const UINT current = GetConsoleOutputCP();
  if (current == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
  m_previousCodePage = current;
}

ConsoleText::~ConsoleText() {
  if (m_previousCodePage != 0) SetConsoleOutputCP(m_previousCodePage);
}
