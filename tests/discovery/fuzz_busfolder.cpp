// Fuzz target of a simulated USB bus folder, judged by a model of what the folder
// promises: each regular file whose name does not start with "." is one plugged-in
// device; its first line (blanks around it dropped) is the device path, its second
// line, when there is one, the serial port; a file whose first line is empty names no
// device; folders and a writer's dot-file (not yet renamed into place) are no devices;
// the devices come in file-name order, and the port lister lists the same devices.
//
// Input: a whole folder. Records are separated by NUL bytes (at most eight); in a
// record, the bytes before the first "|" are the file's name and the rest its content
// (no "|": the name is "usb" and the record's number). A name starting with "+" makes
// a folder, one starting with "~" leaves the file under its writer's dot-name. Names
// keep only lower-case letters, digits, ".", "_", "-" and blanks.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "busfolder.h"
#include "portenumerator.h"
#include "fuzzcheck.h"

namespace {

// The device file's lines as the folder promises them, found in the bytes (a line ends
// at LF) and only then read as text.
QString line(const std::string &content, int index) {
  size_t begin = 0;
  for (int i = 0; i < index; ++i) {
    const size_t lf = content.find('\n', begin);
    if (lf == std::string::npos) return {};
    begin = lf + 1;
  }
  const size_t end = std::min(content.find('\n', begin), content.size());
  const QString text = QString::fromUtf8(content.data() + begin, qsizetype(end - begin));
  qsizetype b = 0, e = text.size();
  while (b < e && text[b].isSpace()) ++b;
  while (e > b && text[e - 1].isSpace()) --e;
  return text.mid(b, e - b);
}

std::string plainName(const std::string &raw) {
  std::string name;
  for (char c : raw) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == ' ') name += c;
  }
  name.resize(std::min<size_t>(name.size(), 40));
  // "", "." and ".." are no file names; Windows drops dots and blanks at a name's end
  // and keeps device names (the replay also runs there).
  static const std::set<std::string> devices = {"con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4",
                                                "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                                "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
  if (name.find_first_not_of('.') == std::string::npos || name.back() == '.' || name.back() == ' ' ||
      devices.count(name.substr(0, name.find('.'))))
    name += 'x';
  return name;
}

bool writeFile(const QString &path, const std::string &bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         f.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 128 * 1024) return 0;
  QTemporaryDir dir;
  check(dir.isValid());
  const QDir folder(dir.path());
  const std::string input(reinterpret_cast<const char *>(data), size);

  std::map<std::string, std::string> files;  // what is in the folder, by name
  std::set<std::string> taken;               // names of files and folders
  size_t at = 0;
  for (int n = 1; n <= 8 && at <= input.size(); ++n) {
    const size_t nul = std::min(input.find('\0', at), input.size());
    const std::string record = input.substr(at, nul - at);
    at = nul + 1;
    const size_t bar = record.find('|');
    const std::string rawName = bar == std::string::npos ? "usb" + std::to_string(n) : record.substr(0, bar);
    const std::string content = bar == std::string::npos ? record : record.substr(bar + 1);
    const bool isFolder = !rawName.empty() && rawName[0] == '+';
    const bool unfinished = !rawName.empty() && rawName[0] == '~';
    const std::string name = plainName(rawName);
    const QString path = folder.filePath(QString::fromStdString(name));
    if (isFolder) {
      if (taken.insert(name).second) check(folder.mkdir(QString::fromStdString(name)));
      continue;
    }
    // Written as a writer does: under a dot-name, then renamed into place.
    const QString writing = folder.filePath(QStringLiteral(".%1.part").arg(QString::fromStdString(name)));
    check(writeFile(writing, content));
    if (unfinished) continue;
    if (taken.count(name) && !files.count(name)) {
      check(QFile::remove(writing));  // a folder has this name
      continue;
    }
    QFile::remove(path);
    check(QFile::rename(writing, path));
    taken.insert(name);
    files[name] = content;
  }

  QList<BusFolderDevice> expected;
  for (const auto &[name, content] : files) {
    const std::string head = content.substr(0, 64 * 1024);
    const QString devicePath = line(head, 0);
    if (name[0] == '.' || devicePath.isEmpty()) continue;
    expected.append({QString::fromStdString(name), devicePath, line(head, 1)});
  }

  const auto devices = readBusFolder(dir.path());
  check(devices.has_value() && *devices == expected);

  const auto lister = makeBusFolderPortEnumerator(dir.path());
  QStringList paths, ports;
  for (const BusFolderDevice &d : expected) {
    paths.append(d.devicePath);
    if (!d.portName.isEmpty()) ports.append(d.portName);
  }
  check(lister->usbDevicePaths() == paths);
  QStringList listed = lister->allSerialPorts().value_or(QStringList{QStringLiteral("(none)")});
  QStringList fromDevices;
  for (const SerialDeviceInfo &info : lister->serialDevices()) fromDevices.append(info.portName);
  ports.sort();
  listed.sort();
  fromDevices.sort();
  check(listed == ports && fromDevices == ports);
  return 0;
}
