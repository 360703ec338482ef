// Fuzz target: the bridge's commands from MQTT. The input is a topic below the box's,
// a NUL byte (which no topic holds), and the payload. A model of its own, built by listing every command the
// box has rather than by parsing, says which inputs are commands and what they do:
// the reader must accept exactly those, with the same meaning, and refuse every other
// input with a reason.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "bridgecommand.h"
#include "fuzzcheck.h"

namespace {

using namespace bridgecommand;

BridgeConfig configured() {
  BridgeConfig config;
  config.easyWaveSwitches = {{4, 0, 1, QStringLiteral("Hall")}, {15, 1, 0, QStringLiteral("Gate")}};
  config.infraredSwitches = {{2, 5, 4, QStringLiteral("Lamp")}};
  return config;
}

// What a command topic does with its payload.
enum class Kind { Press, Switch, Milliseconds, Address };

struct Entry {
  Kind kind;
  std::string meaning;  // for the press and switch kinds; the others add their value
};

// Every command topic there is, written out one by one.
const std::map<std::string, Entry> &commandTopics() {
  static const std::map<std::string, Entry> topics = [] {
    std::map<std::string, Entry> t;
    const int buttonsOfChannel[16] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 2};
    for (int channel = 0; channel < 16; ++channel) {
      for (int button = 0; button < buttonsOfChannel[channel]; ++button) {
        const std::string key = std::to_string(channel) + " " + std::to_string(button);
        t["easywave/" + std::to_string(channel) + "/" + std::to_string(button) + "/press"] = {Kind::Press, "ew " + key};
      }
    }
    for (int address = 1; address <= 4; ++address) {
      for (int code = 0; code <= 63; ++code) {
        t["infrared/" + std::to_string(address) + "/" + std::to_string(code) + "/press"] = {
            Kind::Press, "ir " + std::to_string(address) + " " + std::to_string(code)};
      }
    }
    t["extra_contact/press"] = {Kind::Press, "ext"};
    t["switch/ew_4_0_1/set"] = {Kind::Switch, "sew 0"};
    t["switch/ew_15_1_0/set"] = {Kind::Switch, "sew 1"};
    t["switch/ir_2_5_4/set"] = {Kind::Switch, "sir 0"};
    t["compatible_mode/set"] = {Kind::Switch, "compatible"};
    t["switch_time/set"] = {Kind::Milliseconds, "time"};
    t["infrared_address/set"] = {Kind::Address, "address"};
    return t;
  }();
  return topics;
}

// "500", "500.0", "500.000" are 500 ms; the times the box takes are 100, 200 … 10000.
std::string millisecondsOf(const std::string &payload) {
  const std::size_t dot = payload.find('.');
  const std::string whole = payload.substr(0, dot);
  if (dot != std::string::npos) {
    const std::string fraction = payload.substr(dot + 1);
    if (fraction.empty() || fraction.find_first_not_of('0') != std::string::npos) return {};
  }
  for (int ms = 100; ms <= 10000; ms += 100) {
    if (whole == std::to_string(ms)) return std::to_string(ms);
  }
  return {};
}

// The model's meaning of an input; empty when it is no command.
std::string expected(const std::string &topic, const std::string &payload) {
  const auto found = commandTopics().find(topic);
  if (found == commandTopics().end()) return {};
  const Entry &entry = found->second;
  switch (entry.kind) {
    case Kind::Press:
      return payload == "PRESS" ? entry.meaning : std::string();
    case Kind::Switch:
      if (payload == "ON") return entry.meaning + " on";
      if (payload == "OFF") return entry.meaning + " off";
      return {};
    case Kind::Milliseconds: {
      const std::string ms = millisecondsOf(payload);
      return ms.empty() ? std::string() : entry.meaning + " " + ms;
    }
    case Kind::Address:
      return payload.size() == 1 && payload[0] >= '1' && payload[0] <= '4' ? entry.meaning + " " + payload
                                                                           : std::string();
  }
  return {};
}

// The reader's meaning in the model's words.
std::string meaningOf(const Command &command) {
  if (const auto *c = std::get_if<EasyWaveKey>(&command))
    return "ew " + std::to_string(c->channel) + " " + std::to_string(c->button);
  if (const auto *c = std::get_if<InfraredKey>(&command))
    return "ir " + std::to_string(c->address) + " " + std::to_string(c->code);
  if (std::holds_alternative<ExtraContact>(command)) return "ext";
  if (const auto *c = std::get_if<SwitchEasyWave>(&command))
    return "sew " + std::to_string(c->index) + (c->on ? " on" : " off");
  if (const auto *c = std::get_if<SwitchInfrared>(&command))
    return "sir " + std::to_string(c->index) + (c->on ? " on" : " off");
  if (const auto *c = std::get_if<CompatibleMode>(&command))
    return std::string("compatible") + (c->on ? " on" : " off");
  if (const auto *c = std::get_if<SwitchTime>(&command)) return "time " + std::to_string(c->ms);
  if (const auto *c = std::get_if<InfraredAddress>(&command)) return "address " + std::to_string(c->address);
  return "?";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const BridgeConfig config = configured();
  const std::string input(reinterpret_cast<const char *>(data), size);
  const std::size_t split = input.find('\0');
  const std::string topic = input.substr(0, split);
  const std::string payload = split == std::string::npos ? std::string() : input.substr(split + 1);

  const Reading reading = read(QString::fromUtf8(topic.data(), qsizetype(topic.size())),
                               QByteArray(payload.data(), qsizetype(payload.size())), config);
  const std::string model = expected(topic, payload);
  check(reading.command.has_value() == !model.empty());
  check(reading.refusal.isEmpty() == reading.command.has_value());
  if (reading.command) check(meaningOf(*reading.command) == model);
  // Only topics ending in "set" or "press" are ever taken for commands.
  if (reading.command) check(isCommandTopic(QString::fromUtf8(topic.data(), qsizetype(topic.size()))));
  return 0;
}
