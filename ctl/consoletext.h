#pragma once
// zuvanto-ctl writes its texts as UTF-8. A Windows console shows bytes in its own code
// page (850 or 437 in much of Europe), where "ä" arrives as "Ã¤"; for as long as the
// object lives, a console that receives our output reads UTF-8, and gets its own code
// page back at the end. Output redirected to a file or pipe stays UTF-8 either way; on
// Linux the terminal reads what the locale says, which is UTF-8 wherever German is shown.

class ConsoleText {
 public:
  ConsoleText();
  ~ConsoleText();
  ConsoleText(const ConsoleText &) = delete;
  ConsoleText &operator=(const ConsoleText &) = delete;

 private:
  unsigned m_previousCodePage = 0;  // 0: nothing to give back
};
