// Fuzz target of the bus folder's change detection: the folder is brought into one
// state, the watcher starts, the folder is brought into a second state, and what the
// watcher reports is judged by a model of what a program listening to it must hear:
// a device file that appears is an arrival, one that goes a removal (each once, with
// its device path, as the udev watcher tells of a box); a file put in place anew under the
// same name is both, even with the content it had, and the removal comes first; a
// file left alone is nothing. A file rewritten in place is both when its device
// changed, and both or nothing when it did not (the folder cannot always tell).
// Whatever comes, a listener that keeps the last word per text must end up with what
// is plugged in.
//
// What makes a file a device is the folder's rule (see fuzz_busfolder.cpp): a regular
// file not named with a leading dot whose first line, trimmed, is not empty.
//
// Input: operations separated by NUL bytes; an operation's first byte picks what to do
// (its value modulo 8), its second the file's name out of six, the rest is the content.
// 0 puts the file in place (written under a dot-name, then renamed), 1 puts it in place
// anew with the content it has, 2 removes it, 3 rewrites it in place, 4 leaves a
// writer's unfinished dot-file, 5 makes a folder, 6 renames it to the name picked by the
// content's first byte, 7 starts the watcher (the operations after it make the second
// state; without it the second state is the first).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzzapplication.h"
#include "fuzzcheck.h"
#include "usbwatcherbackend.h"

namespace {

const char *const kNames[] = {"box1", "box2", "dev.3", "usb 4", "_5", ".hidden"};
constexpr int kNameCount = 6;
const QString kSentinelName = QStringLiteral("zz-sentinel");
// A NUL in the text: no operation's content (cut at NUL bytes) can name it too.
const QString kSentinelPath = QStringLiteral("zv") + QChar(0) + QStringLiteral("sentinel");

struct Entry {
  bool folder = false;
  std::string content;
  int id = 0;                     // one per file made; a rename keeps it
  bool rewrittenInPlace = false;  // since the watcher started
};
using Folder = std::map<std::string, Entry>;

struct Device {
  QString path;
  QString port;
  bool operator==(const Device &) const = default;
};

QString trimmedLine(const std::string &content, int index) {
  size_t begin = 0;
  for (int i = 0; i < index; ++i) {
    const size_t lf = content.find('\n', begin);
    if (lf == std::string::npos) return {};
    begin = lf + 1;
  }
  const size_t end = std::min(content.find('\n', begin), content.size());
  QString text = QString::fromUtf8(content.data() + begin, qsizetype(end - begin));
  while (!text.isEmpty() && text.front().isSpace()) text.remove(0, 1);
  while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
  return text;
}

std::optional<Device> deviceOf(const std::string &name, const Entry &e) {
  if (e.folder || name[0] == '.') return std::nullopt;
  const QString path = trimmedLine(e.content, 0);
  if (path.isEmpty()) return std::nullopt;
  return Device{path, trimmedLine(e.content, 1)};
}

// Renames over what is there, in one step, as the simulator does.
bool replace(const QString &from, const QString &to) {
  std::error_code error;
  std::filesystem::rename(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()),
                          error);
  return !error;
}

bool writeBytes(const QString &path, const std::string &bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         f.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

class Bus {
 public:
  explicit Bus(const QString &dir) : m_dir(dir) {}
  Folder &model() { return m_model; }

  QString pathOf(const std::string &name) const { return m_dir.filePath(QString::fromStdString(name)); }

  void put(const std::string &name, const std::string &content) {
    if (isFolder(name)) return;
    const QString writing = pathOf("." + name + ".part");
    check(writeBytes(writing, content));
    check(replace(writing, pathOf(name)));
    m_model[name] = Entry{false, content, ++m_ids, false};
  }
  void remove(const std::string &name) {
    const auto it = m_model.find(name);
    if (it == m_model.end() || it->second.folder) return;
    check(QFile::remove(pathOf(name)));
    m_model.erase(it);
  }
  void rewrite(const std::string &name, const std::string &content) {
    const auto it = m_model.find(name);
    if (it == m_model.end() || it->second.folder) return;
    check(writeBytes(pathOf(name), content));
    it->second.content = content;
    it->second.rewrittenInPlace = true;
  }
  void leaveUnfinished(const std::string &name, const std::string &content) {
    check(writeBytes(pathOf("." + name + ".part"), content));
  }
  void makeFolder(const std::string &name) {
    if (m_model.count(name)) return;
    check(m_dir.mkdir(QString::fromStdString(name)));
    m_model[name] = Entry{true, {}, 0, false};
  }
  void rename(const std::string &from, const std::string &to) {
    const auto it = m_model.find(from);
    if (from == to || it == m_model.end() || it->second.folder || isFolder(to)) return;
    check(replace(pathOf(from), pathOf(to)));
    m_model[to] = it->second;
    m_model.erase(from);
  }
  void startWatching() {
    for (auto &[name, e] : m_model) e.rewrittenInPlace = false;
  }

 private:
  bool isFolder(const std::string &name) const {
    const auto it = m_model.find(name);
    return it != m_model.end() && it->second.folder;
  }
  QDir m_dir;
  Folder m_model;
  int m_ids = 0;
};

struct Report {
  UsbChange change;
  QString text;
};

void addDevice(std::vector<Report> &reports, UsbChange change, const Device &d) { reports.push_back({change, d.path}); }

std::map<std::pair<int, QString>, int> counted(const std::vector<Report> &reports) {
  std::map<std::pair<int, QString>, int> counts;
  for (const Report &r : reports) ++counts[{int(r.change), r.text}];
  return counts;
}

// Every way the watcher may report the change, by the rules above.
std::vector<std::vector<Report>> allowedReports(const Folder &before, const Folder &after) {
  std::vector<std::vector<Report>> ways(1);
  std::vector<std::string> names;
  for (const auto &[name, e] : before) names.push_back(name);
  for (const auto &[name, e] : after)
    if (!before.count(name)) names.push_back(name);
  for (const std::string &name : names) {
    const auto b = before.find(name);
    const auto a = after.find(name);
    const auto old = b == before.end() ? std::nullopt : deviceOf(name, b->second);
    const auto now = a == after.end() ? std::nullopt : deviceOf(name, a->second);
    const bool sameFile = old && now && b->second.id == a->second.id;
    if (sameFile && !a->second.rewrittenInPlace) continue;
    const bool optional = sameFile && *old == *now;
    std::vector<std::vector<Report>> next;
    for (const auto &way : ways) {
      if (optional) next.push_back(way);
      auto with = way;
      if (old) addDevice(with, UsbChange::Removal, *old);
      if (now) addDevice(with, UsbChange::Arrival, *now);
      next.push_back(std::move(with));
    }
    ways = std::move(next);
  }
  return ways;
}

// A listener that counts what is plugged in per text never counts below zero, and one
// that keeps the last word per text ends with an arrival exactly when that text is
// plugged in (so a removal never comes after the arrival that replaces it).
void checkListenerEndsRight(const Folder &before, const Folder &after, const std::vector<Report> &got) {
  std::map<QString, int> plugged, last;
  std::map<QString, int> finalCount;
  for (const auto &[name, e] : before)
    if (const auto d = deviceOf(name, e)) ++plugged[d->path];
  for (const auto &[name, e] : after)
    if (const auto d = deviceOf(name, e)) ++finalCount[d->path];
  std::map<QString, int> firstCount = plugged;
  for (const Report &r : got) {
    plugged[r.text] += r.change == UsbChange::Arrival ? 1 : -1;
    check(plugged[r.text] >= 0);
    last[r.text] = int(r.change);
  }
  // On a real bus no two devices share a path; where the folder holds such
  // twins, only the counting is judged.
  for (const auto &[text, change] : last)
    if (firstCount[text] <= 1 && finalCount[text] <= 1)
      check((change == int(UsbChange::Arrival)) == (finalCount[text] > 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  fuzzApplication();
  QTemporaryDir dir;
  check(dir.isValid());
  Bus bus(dir.path());
  const std::string input(reinterpret_cast<const char *>(data), size);

  std::unique_ptr<UsbWatcherBackend> watcher;
  std::vector<Report> got;
  bool sentinelCame = false;
  Folder before;
  const auto start = [&] {
    before = bus.model();
    bus.startWatching();
    watcher = makeBusFolderWatcherBackend(dir.path());
    watcher->setSink([&](UsbChange change, const QString &text) {
      if (text == kSentinelPath) {
        check(change == UsbChange::Arrival && !sentinelCame);
        sentinelCame = true;
        return;
      }
      got.push_back({change, text});
    });
  };

  size_t at = 0;
  for (int n = 0; n < 16 && at < input.size(); ++n) {
    const size_t nul = std::min(input.find('\0', at), input.size());
    const std::string op = input.substr(at, nul - at);
    at = nul + 1;
    if (op.empty()) continue;
    const std::string name = kNames[op.size() > 1 ? uint8_t(op[1]) % kNameCount : 0];
    const std::string content = op.size() > 2 ? op.substr(2, 300) : std::string();
    switch (uint8_t(op[0]) % 8) {
      case 0:
        bus.put(name, content);
        break;
      case 1: {
        const auto it = bus.model().find(name);
        bus.put(name, it == bus.model().end() ? content : it->second.content);
        break;
      }
      case 2:
        bus.remove(name);
        break;
      case 3:
        bus.rewrite(name, content);
        break;
      case 4:
        bus.leaveUnfinished(name, content);
        break;
      case 5:
        bus.makeFolder(name);
        break;
      case 6:
        bus.rename(name, kNames[content.empty() ? 0 : uint8_t(content[0]) % kNameCount]);
        break;
      case 7:
        if (!watcher) start();
        break;
    }
  }
  if (!watcher) start();

  // A last device file the model knows: once its arrival is reported, the watcher has
  // looked at the whole second state.
  check(writeBytes(dir.filePath(QStringLiteral(".sentinel.part")), kSentinelPath.toStdString() + "\n"));
  check(replace(dir.filePath(QStringLiteral(".sentinel.part")), dir.filePath(kSentinelName)));
  QElapsedTimer waited;
  waited.start();
  while (!sentinelCame) {
    check(waited.elapsed() < 10000);  // the watcher missed the folder's change
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  QCoreApplication::processEvents();

  const Folder &after = bus.model();
  bool allowed = false;
  const auto gotCounts = counted(got);
  for (const auto &way : allowedReports(before, after)) allowed = allowed || counted(way) == gotCounts;
  check(allowed);
  checkListenerEndsRight(before, after, got);
  return 0;
}
