// Fuzz target: the bridge's configuration file. For ASCII input a model of its own,
// reading the bytes line by line with the rules of the file format written out here,
// decides whether the file is accepted and what it sets; the reader must agree, take
// nothing from a refused file, and say on which line it stopped. Any input (ASCII or
// not) must be read without a crash, and an accepted file read again gives the same.

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "bridgeconfig.h"
#include "fuzzcheck.h"

namespace {

// The same six characters the C locale's isspace accepts, so trimmed turns " x\t\r" into "x".
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string trimmed(const std::string &text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// A plain decimal number of at most six digits without a leading zero; -1 otherwise.
int number(const std::string &word) {
  // Examples: "007" gives -1 because of the leading zero, "0" gives 0, "1234567" gives -1 for
  // being seven digits; six digits cap the value at 999999, far inside int.
  if (word.empty() || word.size() > 6 || (word.size() > 1 && word[0] == '0')) return -1;
  if (!std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) return -1;
  return std::stoi(word);
}

// Channels 0 to 14 have buttons 0 to 3, channel 15 only 0 and 1: (15, 2) is false and (3, 3) is
// true.
bool easyWaveKey(int channel, int button) {
  const int buttonsOfChannel[16] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 2};
  return channel >= 0 && channel < 16 && button >= 0 && button < buttonsOfChannel[channel];
}

// Lists hold each entry as "numbers|name" text so the reader's result can be compared by string.
// errorLine is the 1-based refused line, 0 while the file is accepted.
struct Model {
  bool accepted = true;
  int errorLine = 0;
  std::string broker, caFile, username, passwordFile, port, usbBus;
  std::string topicPrefix = "zuvanto", discoveryPrefix = "homeassistant";
  int keepAlive = 60;
  std::vector<std::string> buttons, easyWaveSwitches, infraredSwitches;  // "c b|name" and so on
};

// The leading numbers (split at blanks and tabs) and the rest as the name.
bool fields(const std::string &value, int count, std::vector<int> &numbers, std::string &name) {
  // Numbers split only at space and tab. Example: "4 0  Hall lamp" with count 2 gives 4, 0 and the
  // name "Hall lamp". "4" with count 2 fails, because the second word is empty and number gives
  // -1.
  std::size_t at = 0;
  for (int i = 0; i < count; ++i) {
    const std::size_t end = value.find_first_of(" \t", at);
    const int n = number(value.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (n < 0) return false;
    numbers.push_back(n);
    // Skips the run of blanks after a number; when only blanks follow, at becomes the end and the
    // name is empty.
    at = end == std::string::npos ? value.size() : value.find_first_not_of(" \t", end);
    if (at == std::string::npos) at = value.size();
  }
  name = trimmed(value.substr(at));
  return true;
}

bool brokerUrl(const std::string &url) {
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0)
    rest = url.substr(7);
  else if (url.rfind("mqtts://", 0) == 0)
    rest = url.substr(8);
  else
    return false;
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string host = rest;
  std::string portText;
  bool hasPort = false;
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos || close == 1) return false;
    for (char c : rest.substr(1, close - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    host = rest.substr(0, close + 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      hasPort = true;
      portText = after.substr(1);
    }
  } else {
    const std::size_t colon = rest.find(':');
    if (colon != std::string::npos) {
      host = rest.substr(0, colon);
      hasPort = true;
      portText = rest.substr(colon + 1);
    }
    if (host.empty()) return false;
    for (char c : host) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
    }
  }
  if (!hasPort) return true;
  // Five digits are checked before stoi, so "00080" is port 80, while "99999" fails the range
  // test.
  if (portText.empty() || portText.size() > 5 ||
      !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int port = std::stoi(portText);
  return port >= 1 && port <= 65535;
}

bool topicPrefix(const std::string &text) {
  // Valid: "a/b". Refused: empty text, over 200 characters, the MQTT wildcards + and #, "/a", "a/"
  // and "a//b".
  if (text.empty() || text.size() > 200 || text.find_first_of("+#") != std::string::npos) return false;
  if (text.front() == '/' || text.back() == '/' || text.find("//") != std::string::npos) return false;
  return true;
}

// Applies one key and value to the model; false refuses the line. Scalar keys may occur once and
// must not be empty, so a second "port" line is refused. List keys may repeat, but not with the
// same numbers.
bool take(Model &m, const std::string &key, const std::string &value, std::set<std::string> &seen) {
  static const std::set<std::string> scalars = {"broker", "ca-file", "username",  "password-file",   "topic-prefix",
                                                "port",   "usb-bus", "keepalive", "discovery-prefix"};
  const bool scalar = scalars.count(key) > 0;
  if (scalar && !seen.insert(key).second) return false;
  if (scalar && value.empty()) return false;
  std::vector<int> n;
  std::string name;
  // The comma expression stores the value only after it has passed the check.
  if (key == "broker") return brokerUrl(value) && (m.broker = value, true);
  if (key == "topic-prefix") return topicPrefix(value) && (m.topicPrefix = value, true);
  if (key == "discovery-prefix") return topicPrefix(value) && (m.discoveryPrefix = value, true);
  if (key == "keepalive") {
    const int seconds = number(value);
    // A bad word gives -1 from number and so falls below 5; "4" and "65536" are both refused.
    return seconds >= 5 && seconds <= 65535 && (m.keepAlive = seconds, true);
  }
  // These keys take any non-empty text as it is.
  if (key == "ca-file") return m.caFile = value, true;
  if (key == "username") return m.username = value, true;
  if (key == "password-file") return m.passwordFile = value, true;
  if (key == "port") return m.port = value, true;
  if (key == "usb-bus") return m.usbBus = value, true;
  if (key == "button") {
    // The name may be empty here. "4 0 A" followed by "4 0 B" refuses the second line, because
    // only the id is compared.
    if (!fields(value, 2, n, name) || !easyWaveKey(n[0], n[1])) return false;
    const std::string id = std::to_string(n[0]) + " " + std::to_string(n[1]);
    for (const std::string &b : m.buttons) {
      if (b.substr(0, b.find('|')) == id) return false;
    }
    m.buttons.push_back(id + "|" + name);
    return true;
  }
  if (key == "easywave-switch" || key == "infrared-switch") {
    // A switch needs three numbers, distinct on and off numbers, and a name.
    if (!fields(value, 3, n, name) || n[1] == n[2] || name.empty()) return false;
    const bool easyWave = key == "easywave-switch";
    if (easyWave && (!easyWaveKey(n[0], n[1]) || !easyWaveKey(n[0], n[2]))) return false;
    // Infrared: addresses 1 to 4 and codes 0 to 63; fields has already refused negative numbers.
    if (!easyWave && (n[0] < 1 || n[0] > 4 || n[1] > 63 || n[2] > 63)) return false;
    std::vector<std::string> &list = easyWave ? m.easyWaveSwitches : m.infraredSwitches;
    // The id is the whole triple, so "4 0 1" and "4 1 0" count as two separate switches.
    const std::string id = std::to_string(n[0]) + " " + std::to_string(n[1]) + " " + std::to_string(n[2]);
    for (const std::string &s : list) {
      if (s.substr(0, s.find('|')) == id) return false;
    }
    list.push_back(id + "|" + name);
    return true;
  }
  return false;  // no such key
}

Model model(const std::string &text) {
  Model m;
  std::set<std::string> seen;
  std::size_t start = 0;
  // start <= size yields one more empty line after a final LF, and empty input is a single empty
  // line, which is accepted.
  for (int lineNumber = 1; start <= text.size(); ++lineNumber) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = trimmed(line);
    // A # only starts a comment at the front of a trimmed line; later on the line it is part of
    // the value.
    if (line.empty() || line[0] == '#') continue;
    const std::size_t equals = line.find('=');
    // A line without '=' gets an empty key and is refused. Keys must be lowercase letters and
    // hyphens, so "Port=1" is refused, while "port =  1883 " gives the value "1883".
    std::string key = equals == std::string::npos ? std::string() : line.substr(0, equals);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    const bool keyOk =
        !key.empty() && std::all_of(key.begin(), key.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
    if (!keyOk || !take(m, key, trimmed(line.substr(equals + 1)), seen)) {
      m.accepted = false;
      m.errorLine = lineNumber;
      return m;
    }
  }
  return m;
}

std::string text(const QString &s) { return s.toStdString(); }

}  // namespace

// The reader runs on any bytes; only ASCII input is compared with the model.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));
  BridgeConfig config;
  // A copy of the defaults, used to show that a refused file changed nothing.
  const BridgeConfig untouched = config;
  const std::optional<QString> error = bridgeconfig::readFile(config, content);
  if (error) check(config == untouched);  // nothing of a refused file is taken
  if (!error) {
    BridgeConfig again;
    // Reading the same bytes into a fresh config must succeed again and give an equal result.
    check(!bridgeconfig::readFile(again, content) && again == config);
  }

  const std::string input(content.constData(), size);
  // Bytes 1 to 126 only: NUL, DEL and every byte from 0x80 up fail this test whether char is
  // signed or not.
  const bool ascii = std::all_of(input.begin(), input.end(), [](char c) { return c > 0 && c < 0x7F; });
  if (!ascii) return 0;
  const Model m = model(input);
  check(m.accepted == !error.has_value());
  if (error) {
    check(error->startsWith(QStringLiteral("line %1: ").arg(m.errorLine)));
    return 0;
  }
  check(text(config.broker) == m.broker && text(config.caFile) == m.caFile && text(config.username) == m.username);
  check(text(config.passwordFile) == m.passwordFile && text(config.port) == m.port && text(config.usbBus) == m.usbBus);
  check(text(config.topicPrefix) == m.topicPrefix && text(config.discoveryPrefix) == m.discoveryPrefix);
  check(config.keepAliveS == m.keepAlive);
  // Lists are compared entry by entry, so the reader must keep the file's order.
  check(config.buttons.size() == qsizetype(m.buttons.size()));
  for (qsizetype i = 0; i < config.buttons.size(); ++i) {
    const NamedEasyWaveButton &b = config.buttons[i];
    check(std::to_string(b.channel) + " " + std::to_string(b.button) + "|" + text(b.name) == m.buttons[size_t(i)]);
  }
  check(config.easyWaveSwitches.size() == qsizetype(m.easyWaveSwitches.size()));
  for (qsizetype i = 0; i < config.easyWaveSwitches.size(); ++i) {
    const EasyWaveSwitch &s = config.easyWaveSwitches[i];
    check(std::to_string(s.channel) + " " + std::to_string(s.onButton) + " " + std::to_string(s.offButton) + "|" +
              text(s.name) ==
          m.easyWaveSwitches[size_t(i)]);
  }
  check(config.infraredSwitches.size() == qsizetype(m.infraredSwitches.size()));
  for (qsizetype i = 0; i < config.infraredSwitches.size(); ++i) {
    const InfraredSwitch &s = config.infraredSwitches[i];
    check(std::to_string(s.address) + " " + std::to_string(s.onCode) + " " + std::to_string(s.offCode) + "|" +
              text(s.name) ==
          m.infraredSwitches[size_t(i)]);
  }
  return 0;
}
