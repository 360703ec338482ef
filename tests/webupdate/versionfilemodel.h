#pragma once
// A second reader of the version file, written from its documented rules
// (versionfile.h), to hold the program's reading against in the fuzz targets of the
// server's and the local version file. It judges ASCII text only (after a byte-order
// mark): a few non-ASCII letters fold to ASCII ones ("ſ" to "s"), and those are the
// text library's business.

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <map>
#include <string>
#include <utility>

struct ModelFile {
  bool judged = false;
  std::string message;  // every line but the signature lines, each ended by LF
  int signatureLines = 0;
  std::map<std::pair<std::string, std::string>, std::string> values;  // first occurrence
};

inline std::string lowered(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

inline std::string blanksDropped(const std::string &s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

inline ModelFile modelRead(const QByteArray &text) {
  ModelFile m;
  std::string all(text.constData(), size_t(text.size()));
  if (all.rfind("\xEF\xBB\xBF", 0) == 0) all.erase(0, 3);
  m.judged = std::all_of(all.begin(), all.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string section;
  size_t at = 0;
  while (at < all.size()) {
    const size_t lf = all.find('\n', at);
    std::string line = all.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
    at = lf == std::string::npos ? all.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (eq != std::string::npos && lowered(blanksDropped(line.substr(0, eq))) == "signature")
      ++m.signatureLines;
    else
      m.message += line + '\n';
    const std::string t = blanksDropped(line);
    if (!t.empty() && t[0] == '[' && t.find(']') != std::string::npos) {
      section = lowered(blanksDropped(t.substr(1, t.find(']') - 1)));
      continue;
    }
    if (eq != std::string::npos)
      m.values.emplace(std::pair(section, lowered(blanksDropped(line.substr(0, eq)))),
                       blanksDropped(line.substr(eq + 1)));
  }
  return m;
}

// The value of key in section [info]; "" when absent.
inline QString modelValue(const ModelFile &m, const char *key) {
  const auto it = m.values.find({"info", lowered(key)});
  return it == m.values.end() ? QString() : QString::fromStdString(it->second);
}
