#include "ctlprogram.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextStream>
#include <algorithm>
#include <csignal>
#include <functional>
#include <map>

#include "errorreport.h"
#include "settingsstore.h"
#include "boxlink.h"
#include "consoletext.h"
#include "flashshield.h"
#include "interruptiblehold.h"
#include "signalnote.h"
#include "boxrules.h"
#include "comport.h"
#include "replyreader.h"
#include "devicesources.h"
#include "boxservices.h"
#include "flashprocedure.h"
#include "imageselection.h"
#ifdef ZV_BRIDGE
#include "bridgerun.h"
#endif

namespace ctl {
namespace {

QString tr(const char *text) { return QCoreApplication::translate("zuvanto-ctl", text); }

using namespace boxrules;

struct CommandInfo {
  QString synopsis;
  QString summary;
  QStringList options;  // the options the command takes besides the common ones
  int minArguments;
  int maxArguments;
};

const std::map<QString, CommandInfo> &commands() {
  static const std::map<QString, CommandInfo> table = {
      {"list", {"list", tr("Lists the boxes plugged in and any box waiting in its bootloader."), {}, 0, 0}},
      {"info",
       {"info", tr("Shows the device text, firmware version, compatible mode and switch time of the box."), {}, 0, 0}},
      {"set",
       {"set [--address N] [--compatible on|off] [--switch-time MS]",
        tr("Changes settings of the box: infrared address %1 to %2, the compatible mode, the switch time of "
           "the extra contact (%3 to %4 ms in steps of %5).")
            .arg(MinInfraredAddress)
            .arg(MaxInfraredAddress)
            .arg(MinSwitchTimeMs)
            .arg(MaxSwitchTimeMs)
            .arg(SwitchTimeStepMs),
        {"address", "compatible", "switch-time"},
        0,
        0}},
      {"key",
       {"key CHANNEL BUTTON [--hold MS]",
        tr("Presses EasyWave button 0 to %1 of channel 0 to %2 (channel %2: buttons 0 and %3) and releases "
           "it after the hold (%4 ms unless --hold says otherwise).")
            .arg(EasyWaveButtonsPerChannel - 1)
            .arg(LastEasyWaveChannel)
            .arg(LastChannelButtonCount - 1)
            .arg(DefaultKeyHoldMs),
        {"hold"},
        2,
        2}},
      {"ir",
       {"ir ADDRESS CODE [--hold MS]",
        tr("Presses infrared key CODE (%1 to %2) of remote address %3 to %4 and releases it after the hold.")
            .arg(MinInfraredCode)
            .arg(MaxInfraredCode)
            .arg(MinInfraredAddress)
            .arg(MaxInfraredAddress),
        {"hold"},
        2,
        2}},
      {"ext",
       {"ext [--infrared ADDRESS]",
        tr("Switches the extra contact for the box's switch time; --infrared sends it as the infrared code "
           "%1 to remote address %2 to %3.")
            .arg(ExtraContactInfraredCode)
            .arg(MinInfraredAddress)
            .arg(MaxInfraredAddress),
        {"infrared"},
        0,
        0}},
      {"flash",
       {"flash IMAGE [--eeprom]",
        tr("Writes the firmware image into the box with dfu-programmer, and its EEPROM file too with "
           "--eeprom, and waits until the box is back."),
        {"eeprom"},
        1,
        1}},
#ifdef ZV_BRIDGE
      // Run by the bridge itself, which reads its own options (zuvanto-ctl bridge --help).
      {"bridge",
       {"bridge --broker URL [--config FILE] [OPTIONS]",
        tr("Makes the box a device of an MQTT broker and of Home Assistant, and runs until it is stopped."),
        {},
        0,
        0}},
#endif
  };
  return table;
}

// Windows has no signals but the console's two keys (signalnote_windows.cpp), and ends
// a program at once on them where nothing notes them.
QString exitCodesText() {
#ifdef Q_OS_WIN
  return tr("Exit codes: 0 done, 1 the box answered wrongly or not at all, 2 wrong usage, 3 no box found or several "
            "and no --port, 4 the port is busy, 5 the output could not be written, %1 Ctrl+C and %2 Ctrl+Break while "
            "a key was held (the key released) or during a firmware update (which finishes first); at any other time "
            "both end the program at once.")
      .arg(Interrupted + SIGINT)
      .arg(Interrupted + SIGBREAK);
#else
  return tr(
      "Exit codes: 0 done, 1 the box answered wrongly or not at all, 2 wrong usage, 3 no box found or several "
      "and no --port, 4 the port is busy, 5 the output could not be written, 128 + N ended by signal N while a "
      "key was held (the key released) or during a firmware update (which finishes first).");
#endif
}

QString unknownCommand(const QString &command) {
#ifndef ZV_BRIDGE
  if (command == u"bridge") return tr("The MQTT bridge is not part of this build.");
#endif
  return tr("Unknown command %1; see zuvanto-ctl --help.").arg(command);
}

class Program {
 public:
  Program(Platform platform, QTextStream &out, QTextStream &err)
      : m_platform(std::move(platform)), m_out(out), m_err(err) {}
  int run(const QStringList &arguments);

 private:
  void addOptions();
  QStringList optionsFirst(const QStringList &arguments) const;
  bool takesValue(const QString &option) const;
  void parse(const QStringList &arguments);
  void checkOptionsOf(const QString &command, const CommandInfo &info) const;
  int showHelp(const QString &command);
  QString helpText(const QString &command) const;
  int showVersion();
  void execute(const QString &command);
  void useBusFolder();

  void list();
  void info();
  void set();
  void key();
  void infrared();
  void extraContact();
  void flash();
  void runFlash(const std::function<FlashProcedure::Result(FlashProcedure &)> &start, bool inBootloader);
  void showFlashProgress(FlashProcedure &procedure);

  // The parts of the box, made at the first command that needs them (after --usb-bus
  // has had its say).
  BoxServices &services();
  BoxSession &openBox();
  void pressAndRelease(BoxSession &session, const std::function<void()> &press, int holdMs);
  int number(const QString &text, int min, int max, const QString &what) const;
  int optionNumber(const QString &option, int min, int max) const;
  void printResult(QJsonObject result);
  int fail(const Failure &failure);

  Platform m_platform;
  QTextStream &m_out;
  QTextStream &m_err;
  QCommandLineParser m_parser;
  QString m_command;
  QStringList m_arguments;
  QStringList m_valueOptions;  // every name of the options that take a value
  bool m_json = false;
  // The settings file is the window's: only the firmware offer, which no command
  // uses, would read it.
  std::unique_ptr<SettingsStore> m_settings;
  std::unique_ptr<BoxServices> m_services;
};

void Program::addOptions() {
  m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QList<QCommandLineOption> options = {
      {{"h", "help"}, tr("Shows this help.")},
      {"version", tr("Shows the program's version.")},
      {"port", tr("The port of the box to use when several are plugged in."), "port"},
      {"usb-bus", tr("Uses the simulated USB bus folder <dir> instead of the system's USB."), "dir"},
      {"json", tr("Prints the result as JSON.")},
      {"address", tr("Infrared remote address %1 to %2.").arg(MinInfraredAddress).arg(MaxInfraredAddress), "n"},
      {"compatible", tr("The compatible mode for Qel infrared power plugs: on or off."), "on|off"},
      {"switch-time",
       tr("Switch time of the extra contact in ms (%1 to %2, steps of %3).")
           .arg(MinSwitchTimeMs)
           .arg(MaxSwitchTimeMs)
           .arg(SwitchTimeStepMs),
       "ms"},
      {"hold", tr("How long the key is held, in ms."), "ms"},
      {"infrared",
       tr("Sends the extra contact as infrared code to remote address %1 to %2.")
           .arg(MinInfraredAddress)
           .arg(MaxInfraredAddress),
       "address"},
      {"eeprom", tr("Also writes the image's EEPROM file.")},
  };
  m_parser.addOptions(options);
  for (const QCommandLineOption &option : options) {
    if (!option.valueName().isEmpty()) m_valueOptions += option.names();
  }
}

bool Program::takesValue(const QString &option) const {
  QString name = option;
  while (name.startsWith(u'-')) name.remove(0, 1);
  return !name.contains(u'=') && m_valueOptions.contains(name);
}

// A negative number is a value, never an option: the parser would take "-1" for an
// option named 1. The options, with their values, go first; the other words follow
// "--" in their order, so that each keeps its place among its own kind.
QStringList Program::optionsFirst(const QStringList &arguments) const {
  static const QRegularExpression negativeNumber(QStringLiteral("^-[0-9]+$"));
  QStringList options;
  QStringList words;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString &argument = arguments[i];
    if (argument == u"--") {
      words += arguments.mid(i + 1);
      break;
    }
    if (!argument.startsWith(u'-') || argument.size() == 1 || negativeNumber.match(argument).hasMatch()) {
      words += argument;
      continue;
    }
    options += argument;
    if (takesValue(argument)) {
      if (i + 1 == arguments.size()) return arguments;  // as it is, for the parser to say that the value is missing
      options += arguments[++i];
    }
  }
  return options + QStringList{QStringLiteral("--")} + words;
}

void Program::parse(const QStringList &arguments) {
  addOptions();
  const QStringList ordered = optionsFirst(arguments);
  const qsizetype wordsStart = ordered.indexOf(QStringLiteral("--")) + 1;
  // A command line the parser refuses still gets its one JSON document when it asked for
  // one; an option's value ("--port --json") asks for nothing.
  const QStringList options = ordered.mid(0, wordsStart - 1);
  for (qsizetype i = 0; i < options.size(); ++i) {
    if (options[i] == u"--json" || options[i] == u"-json")
      m_json = true;
    else if (takesValue(options[i]))
      ++i;
  }
  m_command = ordered.value(wordsStart);
  if (m_command.startsWith(u'-')) m_command.clear();  // only an option, its value missing
  if (!m_parser.parse(QStringList{QStringLiteral("zuvanto-ctl")} + ordered)) {
    // The options of a command that does not exist are unknown too: the command is what is wrong.
    if (!m_command.isEmpty() && m_command != u"help" && !commands().contains(m_command))
      throw Failure{Usage, unknownCommand(m_command)};
    throw Failure{Usage, m_parser.errorText()};
  }
  m_json = m_parser.isSet("json");
  m_arguments = m_parser.positionalArguments();
  if (!m_arguments.isEmpty()) m_command = m_arguments.takeFirst();
}

void Program::checkOptionsOf(const QString &command, const CommandInfo &info) const {
  static const QStringList common = {"help", "version", "port", "usb-bus", "json"};
  for (const QString &name : m_parser.optionNames()) {
    const QString option = name == u'h' ? QStringLiteral("help") : name;
    if (!common.contains(option) && !info.options.contains(option))
      throw Failure{Usage, tr("The command %1 takes no option --%2.").arg(command, option)};
  }
  if (m_arguments.size() < info.minArguments || m_arguments.size() > info.maxArguments)
    throw Failure{Usage, tr("Usage: zuvanto-ctl %1").arg(info.synopsis)};
}

int Program::showHelp(const QString &command) {
  const QString text = helpText(command);
  if (m_json)
    printResult({{"help", text}});
  else
    m_out << text;
  return Done;
}

QString Program::helpText(const QString &command) const {
  const auto found = commands().find(command);
  if (found != commands().end()) {
    return tr("Usage: zuvanto-ctl %1").arg(found->second.synopsis) + QStringLiteral("\n\n") + found->second.summary +
           QStringLiteral("\n\n") + tr("Common options: --port PORT, --usb-bus DIR, --json, --help.") + u'\n';
  }
  QString text = tr("Usage: zuvanto-ctl [--port PORT] [--usb-bus DIR] [--json] COMMAND [ARGUMENTS]") +
                 QStringLiteral("\n\n") + tr("Operates the Zuvanto box from the command line.") +
                 QStringLiteral("\n\n") + tr("Commands:") + u'\n';
  for (const auto &[name, info] : commands())
    text += QStringLiteral("  ") + info.synopsis + QStringLiteral("\n      ") + info.summary + u'\n';
  return text + u'\n' + exitCodesText() + u'\n' + tr("zuvanto-ctl COMMAND --help describes one command.") + u'\n';
}

int Program::showVersion() {
  if (m_json)
    printResult({{"version", m_platform.programVersion}});
  else
    m_out << "zuvanto-ctl " << m_platform.programVersion << "\n";
  return Done;
}

int Program::run(const QStringList &arguments) {
  try {
    parse(arguments);
    if (m_parser.isSet("version")) return showVersion();
    // Help for a command that does not exist is wrong usage too, not the general help.
    const QString named = m_command == u"help" ? m_arguments.value(0) : m_command;
    const auto found = commands().find(named);
    if (!named.isEmpty() && found == commands().end()) throw Failure{Usage, unknownCommand(named)};
    if (m_parser.isSet("help") || m_command == u"help") return showHelp(named);
    if (m_command.isEmpty()) throw Failure{Usage, tr("No command given; see zuvanto-ctl --help.")};
    checkOptionsOf(m_command, found->second);
    useBusFolder();
    execute(m_command);
    return Done;
  } catch (const Failure &failure) {
    return fail(failure);
  } catch (const std::exception &e) {
    return fail({BoxFault, QString::fromStdString(e.what())});
  }
}

void Program::useBusFolder() {
  if (!m_parser.isSet("usb-bus")) return;
  const QString folder = m_parser.value("usb-bus");
  const QFileInfo info(folder);
  if (!info.exists()) throw Failure{Usage, tr("The folder %1 does not exist.").arg(folder)};
  if (!info.isDir()) throw Failure{Usage, tr("%1 is not a folder.").arg(folder)};
  ::useBusFolder(m_platform, folder);
}

void Program::execute(const QString &command) {
  static const std::map<QString, void (Program::*)()> handlers = {
      {"list", &Program::list},   {"info", &Program::info},        {"set", &Program::set},     {"key", &Program::key},
      {"ir", &Program::infrared}, {"ext", &Program::extraContact}, {"flash", &Program::flash},
  };
  (this->*handlers.at(command))();
}

int Program::fail(const Failure &failure) {
  m_err << "zuvanto-ctl: " << failure.text << "\n";
  if (m_json) {
    m_out << QJsonDocument(
                 QJsonObject{
                     {"command", m_command}, {"result", "failed"}, {"exitCode", failure.code}, {"error", failure.text}})
                 .toJson(QJsonDocument::Compact)
          << "\n";
  }
  return failure.code;
}

void Program::printResult(QJsonObject result) {
  if (!m_json) return;
  result.insert("command", m_command);
  result.insert("result", "done");
  m_out << QJsonDocument(result).toJson(QJsonDocument::Compact) << "\n";
}

int Program::number(const QString &text, int min, int max, const QString &what) const {
  bool ok = false;
  const int value = text.toInt(&ok);
  if (!ok || value < min || value > max)
    throw Failure{Usage, tr("%1 must be a number from %2 to %3, not \"%4\".").arg(what).arg(min).arg(max).arg(text)};
  return value;
}

int Program::optionNumber(const QString &option, int min, int max) const {
  return number(m_parser.value(option), min, max, QStringLiteral("--") + option);
}

BoxServices &Program::services() {
  if (!m_services) {
    m_settings = std::make_unique<SettingsStore>(m_platform.configFile);
    m_services = std::make_unique<BoxServices>(m_platform, *m_settings);
  }
  return *m_services;
}

BoxSession &Program::openBox() {
  BoxLink link(services());
  link.open(link.pickPort(m_parser.value("port")));
  return services().session();
}

// Nothing else talks to the box while a key is held, as in the remote window. The key
// is released however the hold ends: a signal only cuts it short.
void Program::pressAndRelease(BoxSession &session, const std::function<void()> &press, int holdMs) {
  const InterruptibleHold interruptible;
  press();
  const int signal = interruptible.hold(quint32(holdMs), m_platform.ticks.get());
  session.sendKeyRelease();
  if (signal != 0)
    throw Failure{
        Interrupted + signal,
        tr("Ended by %1 during the hold; the release was sent.").arg(QLatin1String(SignalNote::name(signal)))};
}

// --- the commands --------------------------------------------------------------------

QJsonObject boxObject(const BoxState &state) {
  return {{"port", state.portName},
          {"device", boxrules::deviceText(state.deviceText)},
          {"firmware", versionText(state.versionMajor, state.versionMinor)},
          {"firmwareMajor", state.versionMajor},
          {"firmwareMinor", state.versionMinor}};
}

void Program::list() {
  QJsonArray boxes;
  for (const QString &port : services().boxPorts()) {
    QJsonObject entry{{"port", port}, {"state", "ready"}};
    try {
      // Opening the next port closes the one before.
      BoxLink(services()).open(port);
      entry = boxObject(services().session().state());
      entry.insert("state", "ready");
      // A box that gave no identification keeps its empty column.
      m_out << (m_json ? QString()
                       : port + u'\t' + entry["device"].toString() + u'\t' + entry["firmware"].toString() + u'\n');
    } catch (const Failure &failure) {
      entry.insert("state", failure.code == PortBusy ? "busy" : "no answer");
      entry.insert("error", failure.text);
      m_out << (m_json ? QString() : port + u'\t' + entry["state"].toString() + u'\n');
    }
    boxes.append(entry);
  }
  QJsonArray bootloaders;
  for (const QString &path : services().bootloaderDevicePaths()) {
    bootloaders.append(QJsonObject{{"device", path}});
    m_out << (m_json ? QString() : QStringLiteral("bootloader\t") + path + u'\n');
  }
  if (boxes.isEmpty() && bootloaders.isEmpty()) throw Failure{NoBox, tr("No Zuvanto box is plugged in.")};
  printResult({{"boxes", boxes}, {"bootloaders", bootloaders}});
}

void Program::info() {
  const BoxState &state = openBox().state();
  QJsonObject result = boxObject(state);
  result.insert("compatible", state.qelCompatible);
  result.insert("switchTimeMs", state.switchTimeMs);
  printResult(result);
  if (m_json) return;
  m_out
      << tr("Port: %1").arg(state.portName) << "\n"
      << tr("Device: %1").arg(state.deviceText.isEmpty() ? tr("(none given)") : boxrules::deviceText(state.deviceText))
      << "\n"
      << tr("Firmware: %1").arg(versionText(state.versionMajor, state.versionMinor)) << "\n"
      << tr("Compatible mode: %1").arg(state.qelCompatible ? tr("on") : tr("off")) << "\n"
      << tr("Switch time: %1 ms").arg(state.switchTimeMs) << "\n";
}

void Program::set() {
  const bool address = m_parser.isSet("address");
  const bool compatible = m_parser.isSet("compatible");
  const bool switchTime = m_parser.isSet("switch-time");
  if (!address && !compatible && !switchTime)
    throw Failure{Usage, tr("set needs --address, --compatible or --switch-time.")};
  const int addressValue = address ? optionNumber("address", MinInfraredAddress, MaxInfraredAddress) : 0;
  const QString mode = m_parser.value("compatible");
  if (compatible && mode != u"on" && mode != u"off")
    throw Failure{Usage, tr("--compatible must be on or off, not \"%1\".").arg(mode)};
  const int ms = switchTime ? optionNumber("switch-time", MinSwitchTimeMs, MaxSwitchTimeMs) : 0;
  if (switchTime && !isSwitchTime(ms))
    throw Failure{Usage, tr("--switch-time must be a multiple of %1 ms, not %2.").arg(SwitchTimeStepMs).arg(ms)};

  // Refused before anything is sent: with the mode asked for, or else with the box's own.
  if (address && compatible && !acceptsInfraredAddress(mode == u"on"))
    throw Failure{Usage, infraredAddressRefusedText()};
  BoxSession &session = openBox();
  if (address && !compatible && !acceptsInfraredAddress(session.state().qelCompatible))
    throw Failure{Usage, infraredAddressRefusedText()};
  if (compatible) session.setQelCompatible(mode == u"on");
  if (address) {
    session.setInfraredAddress(addressValue);
    session.sendInfraredAddress();
  }
  if (switchTime) session.sendSwitchTime(ms);
  QJsonObject result{{"port", session.state().portName}, {"compatible", session.state().qelCompatible}};
  if (address) result.insert("address", addressValue);
  if (switchTime) result.insert("switchTimeMs", ms);
  printResult(result);
}

void Program::key() {
  // Arguments are named as the usage line names them, in every language (as options are).
  const int channel = number(m_arguments[0], 0, LastEasyWaveChannel, QStringLiteral("CHANNEL"));
  const int button = number(m_arguments[1], 0, easyWaveButtonCount(channel) - 1, QStringLiteral("BUTTON"));
  const int holdMs = m_parser.isSet("hold") ? optionNumber("hold", 0, MaxKeyHoldMs) : DefaultKeyHoldMs;
  BoxSession &session = openBox();
  pressAndRelease(
      session, [&] { session.sendEasyWaveKey(channel, button); }, holdMs);
  printResult({{"port", session.state().portName}, {"channel", channel}, {"button", button}, {"holdMs", holdMs}});
}

void Program::infrared() {
  const int address = number(m_arguments[0], MinInfraredAddress, MaxInfraredAddress, QStringLiteral("ADDRESS"));
  const int code = number(m_arguments[1], MinInfraredCode, MaxInfraredCode, QStringLiteral("CODE"));
  const int holdMs = m_parser.isSet("hold") ? optionNumber("hold", 0, MaxKeyHoldMs) : DefaultKeyHoldMs;
  BoxSession &session = openBox();
  pressAndRelease(
      session, [&] { session.sendInfraredKey(infraredAddressByte(address), code); }, holdMs);
  printResult({{"port", session.state().portName}, {"address", address}, {"code", code}, {"holdMs", holdMs}});
}

void Program::extraContact() {
  const bool infrared = m_parser.isSet("infrared");
  const int address = infrared ? optionNumber("infrared", MinInfraredAddress, MaxInfraredAddress) : MinInfraredAddress;
  BoxSession &session = openBox();
  // The contact stays switched for the time the box reported, as the settings panel shows it.
  pressAndRelease(
      session, [&] { session.sendExtraContact(infrared, infraredAddressByte(address)); },
      extraContactHoldMs(session.state().switchTimeMs));
  printResult({{"port", session.state().portName}, {"switchTimeMs", session.state().switchTimeMs}});
}

void Program::flash() {
  const QString image = QFileInfo(m_arguments[0]).absoluteFilePath();
  if (!imageReadable(image)) throw Failure{Usage, tr("The firmware file %1 cannot be read.").arg(image)};
  // Asked for by name, the EEPROM file must be there: a write without it is not what
  // the user wanted, and the box is not sent to its bootloader for it.
  const bool writeEeprom = m_parser.isSet("eeprom");
  if (writeEeprom && !imageReadable(existingEepromFile(image)))
    throw Failure{Usage, tr("The EEPROM file %1 of the firmware file cannot be read.").arg(eepromFileFor(image))};
  // A box left in its bootloader (by a write that was cut off) is written as it is.
  if (!m_parser.isSet("port") && services().boxPorts().isEmpty() && services().bootloaderWaiting())
    return runFlash([&](FlashProcedure &procedure) { return procedure.startInBootloader(image, writeEeprom); }, true);
  // The watcher is listening before the box is opened, so the bootloader and the box's
  // return are seen however fast they come.
  services().hotplug();
  openBox();
  runFlash([&](FlashProcedure &procedure) { return procedure.start(image, writeEeprom); }, false);
}

// The box returns as its serial device after the write; the session connects it there.
// The procedure itself waits for the box's return, after a failed write too. A failure
// of the update outranks a signal that came during it: the box needs the user then.
void Program::runFlash(const std::function<FlashProcedure::Result(FlashProcedure &)> &start, bool inBootloader) {
  services().openArrivingBoxes();
  FlashProcedure &procedure = services().flashProcedure();
  if (!m_json) showFlashProgress(procedure);
  const FlashShield shield(services().session(), inBootloader, m_err);
  const FlashProcedure::Result result = start(procedure);
  if (result != FlashProcedure::Result::Succeeded) throw Failure{BoxFault, procedure.reason()};
  const BoxState &state = services().session().state();
  const QString port = state.portName;
  const QString firmware = versionText(state.versionMajor, state.versionMinor);
  if (!m_json) m_out << tr("The box is back at %1 with firmware %2.").arg(port, firmware) << "\n";
  if (const int signal = shield.received())
    throw Failure{Interrupted + signal,
                  tr("Ended by %1 after the firmware update; the box is back at %2 with firmware %3.")
                      .arg(QLatin1String(SignalNote::name(signal)), port, firmware)};
  printResult(boxObject(state));
}

// On a terminal the wait's dots grow the line "Waiting for device ." as they come: a
// step's line ends only when the next output begins. Into a file or a pipe each step
// is one line, without dots.
void Program::showFlashProgress(FlashProcedure &procedure) {
  const auto *console = dynamic_cast<const ConsoleText *>(m_out.device());
  const bool terminal = console && console->isTerminal();
  auto lineOpen = std::make_shared<bool>(false);
  const auto endLine = [this, lineOpen] {
    if (*lineOpen) m_out << "\n";
    *lineOpen = false;
  };
  QObject::connect(&procedure, &FlashProcedure::logLine, [this, terminal, lineOpen, endLine](const QString &line) {
    endLine();
    m_out << line;
    if (terminal)
      *lineOpen = true;
    else
      m_out << "\n";
    m_out << Qt::flush;
  });
  if (terminal)
    QObject::connect(&procedure, &FlashProcedure::bootloaderWaitPassed, [this] { m_out << "." << Qt::flush; });
  QObject::connect(&procedure, &FlashProcedure::flasherOutput, [this, endLine](const QString &piece) {
    endLine();
    m_out << piece << Qt::flush;
  });
  QObject::connect(&procedure, &FlashProcedure::finished, endLine);
}

// Output that a reader left unread (main() ignores SIGPIPE) is told, once the command is
// done, as the last line on standard error.
int endOfRun(int code, QTextStream &out, QTextStream &err) {
  out.flush();
  if (out.status() != QTextStream::Ok) {
    err << "zuvanto-ctl: " << tr("The output could not be written; it is incomplete.") << "\n";
    if (code == Done) code = OutputLost;
  }
  err.flush();
  return code;
}

}  // namespace

int run(const QStringList &arguments, Platform platform, QTextStream &out, QTextStream &err) {
#ifdef ZV_BRIDGE
  if (bridgerun::namesBridge(arguments))
    return endOfRun(bridgerun::run(arguments, std::move(platform), out, err), out, err);
#endif
  Program program(std::move(platform), out, err);
  return endOfRun(program.run(arguments), out, err);
}

}  // namespace ctl
