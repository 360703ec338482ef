// Fuzz target: the bridge's password file. A model written from the manual page ("the
// file whose first line is the password") and MQTT's rule for passwords (0 to 65535
// bytes of binary data) decides what the bridge sends: the bytes before the first LF,
// without one CR at their end, exactly as they are; no password for an empty line,
// and a refusal for a line the bridge cannot send whole (a NUL byte, which ends the
// C string libmosquitto takes, or more than 65535 bytes). A refusal names the file.
//
// Input: the first byte pads the first line with "p" at its start to the longest
// password (1), one byte more (2) or not at all (0, 3); the rest is the file.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string>

#include "bridgeconfig.h"
#include "fuzzcheck.h"

namespace {

constexpr size_t LongestPassword = 65535;

struct Expected {
  bool sent = false;
  std::string password;
};

Expected model(const std::string &file) {
  std::string line = file.substr(0, file.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty() || line.find('\0') != std::string::npos || line.size() > LongestPassword) return {};
  return {true, line};
}

std::string padded(const std::string &file, uint8_t how) {
  const size_t want = how == 1 ? LongestPassword : how == 2 ? LongestPassword + 1 : 0;
  std::string line = file.substr(0, file.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line.size() < want ? std::string(want - line.size(), 'p') + file : file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 2 * LongestPassword) return 0;
  const std::string file = padded(std::string(reinterpret_cast<const char *>(data + 1), size - 1), data[0] & 3);
  const QString path = QStringLiteral("/etc/zuvanto-configurator/bridge.password");
  QString error;
  const auto password = bridgeconfig::passwordOf(path, QByteArray::fromStdString(file), &error);
  const Expected expected = model(file);
  check(password.has_value() == expected.sent);
  if (password) {
    check(password->toStdString() == expected.password && error.isEmpty());
  } else {
    check(error.contains(path));
  }
  return 0;
}
