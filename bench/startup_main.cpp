// Start-up time and memory of windowed programs, measured from outside as a user sees
// them: each program is started, the time from its start to its first top-level window
// being mapped on the X display is taken, and half a second later its resident and
// proportional memory are read from /proc. The programs are started in turn, round
// after round, so that a machine busy with other work slows all of them alike. The
// first program is measured against the second (an empty Qt main window). The
// processor time each used until its window was mapped is taken too. Run through
// bench/startup, which provides the display and the session bus.

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int MapBoundMs = 20000;    // only turns a program that never shows a window into a failure
constexpr int MemoryDelayMs = 500;   // after the window is mapped
constexpr int EndBoundMs = 5000;     // for a program asked to end before it is killed
constexpr double TargetRatio = 1.3;  // start-up time against the empty window
constexpr double TargetResidentMb = 36;

struct Program {
  std::string label;
  std::string path;
  std::vector<double> startMs;
  std::vector<double> cpuMs;
  std::vector<double> residentMb;
  std::vector<double> proportionalMb;
  int failures = 0;
};

double nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Resident and proportional memory of a process in MB (1024 kB), from smaps_rollup.
std::optional<std::pair<double, double>> memoryOf(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  if (!rollup) return std::nullopt;
  double rss = -1, pss = -1;
  for (std::string line; std::getline(rollup, line);) {
    long kb = 0;
    if (std::sscanf(line.c_str(), "Rss: %ld kB", &kb) == 1) rss = double(kb) / 1024.0;
    if (std::sscanf(line.c_str(), "Pss: %ld kB", &kb) == 1) pss = double(kb) / 1024.0;
  }
  if (rss < 0 || pss < 0) return std::nullopt;
  return std::make_pair(rss, pss);
}

// The processor time all threads of a process have used so far, from the scheduler's
// own account (nanoseconds, unlike the ticks of /proc/pid/stat); nullopt when unknown.
std::optional<double> processorMsOf(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR *dir = opendir(tasks.c_str());
  if (!dir) return std::nullopt;
  double ns = 0;
  while (const dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
    double onCpu = 0;
    if (schedstat >> onCpu) ns += onCpu;
  }
  closedir(dir);
  return ns / 1e6;
}

class Display {
 public:
  bool open() {
    m_connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_connection)) return false;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    // Every window mapped on the root (every top-level window) is told to us.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    m_pidAtom = atom("_NET_WM_PID");
    xcb_flush(m_connection);
    return true;
  }
  ~Display() {
    if (m_connection) xcb_disconnect(m_connection);
  }

  void dropPendingEvents() {
    while (xcb_generic_event_t *e = xcb_poll_for_event(m_connection)) std::free(e);
  }

  // Waits until a top-level window of pid is mapped; false after boundMs or when the
  // process ended. A window that names no process is taken as the process's own:
  // only one program runs at a time.
  bool waitForWindowOf(pid_t pid, int boundMs) {
    const double end = nowMs() + boundMs;
    for (;;) {
      while (xcb_generic_event_t *e = xcb_poll_for_event(m_connection)) {
        const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                            !reinterpret_cast<xcb_map_notify_event_t *>(e)->override_redirect;
        const xcb_window_t window = reinterpret_cast<xcb_map_notify_event_t *>(e)->window;
        std::free(e);
        if (mapped && ownedBy(window, pid)) return true;
      }
      if (xcb_connection_has_error(m_connection) || waitpid(pid, nullptr, WNOHANG) != 0) return false;
      const double left = end - nowMs();
      if (left <= 0) return false;
      pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
      poll(&fd, 1, std::min(int(left) + 1, 50));
    }
  }

 private:
  xcb_atom_t atom(const char *name) {
    auto *reply = xcb_intern_atom_reply(m_connection,
                                        xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
  }

  bool ownedBy(xcb_window_t window, pid_t pid) {
    auto *reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    bool owned = true;
    if (reply && xcb_get_property_value_length(reply) == 4)
      owned = *static_cast<uint32_t *>(xcb_get_property_value(reply)) == uint32_t(pid);
    std::free(reply);
    return owned;
  }

  xcb_connection_t *m_connection = nullptr;
  xcb_window_t m_root = 0;
  xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
};

void end(pid_t pid) {
  kill(pid, SIGTERM);
  const double bound = nowMs() + EndBoundMs;
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (nowMs() > bound) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
    usleep(10000);
  }
}

// One start of the program: its time to the window and its memory half a second later.
void measure(Display &display, Program &p) {
  display.dropPendingEvents();
  const double start = nowMs();
  const pid_t pid = fork();
  if (pid == 0) {
    execl(p.path.c_str(), p.path.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  if (pid < 0 || !display.waitForWindowOf(pid, MapBoundMs)) {
    ++p.failures;
    if (pid > 0) end(pid);
    return;
  }
  p.startMs.push_back(nowMs() - start);
  if (const auto cpu = processorMsOf(pid)) p.cpuMs.push_back(*cpu);
  usleep(MemoryDelayMs * 1000);
  if (const auto memory = memoryOf(pid)) {
    p.residentMb.push_back(memory->first);
    p.proportionalMb.push_back(memory->second);
  }
  end(pid);
}

void print(const Program &p) {
  if (p.startMs.empty()) {
    std::printf("  %-14s no window in %d starts\n", p.label.c_str(), p.failures);
    return;
  }
  std::printf("  %-14s start %6.1f ms (%.1f .. %.1f), processor %6.1f ms   resident %5.1f MB   proportional %5.1f MB",
              p.label.c_str(), median(p.startMs), *std::min_element(p.startMs.begin(), p.startMs.end()),
              *std::max_element(p.startMs.begin(), p.startMs.end()), median(p.cpuMs), median(p.residentMb),
              median(p.proportionalMb));
  if (p.failures) std::printf("   (%d starts without a window)", p.failures);
  std::printf("\n");
}

// The processor time to the window is the steadier figure on a machine busy with other
// work, where the start-up time swings with the scheduler.
void printRatio(const Program &p, const Program &reference) {
  std::printf("  %s / %s: %.2fx start-up time, %.2fx processor time, %+.1f MB resident\n", p.label.c_str(),
              reference.label.c_str(), median(p.startMs) / median(reference.startMs),
              median(p.cpuMs) / median(reference.cpuMs), median(p.residentMb) - median(reference.residentMb));
}

// Exit codes: 0 target met, 1 target missed, 2 wrong usage, 3 no figures.
int usage(const char *self) {
  std::fprintf(stderr, "usage: %s starts label program label program [label program...]\n", self);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 6 || argc % 2 != 0) return usage(argv[0]);
  const int starts = std::atoi(argv[1]);
  if (starts < 1) return usage(argv[0]);
  std::vector<Program> programs;
  for (int i = 2; i + 1 < argc; i += 2) {
    Program p;
    p.label = argv[i];
    p.path = argv[i + 1];
    programs.push_back(p);
  }

  Display display;
  if (!display.open()) {
    std::fprintf(stderr, "no X display to start the programs on (DISPLAY=%s)\n", std::getenv("DISPLAY"));
    return 3;
  }
  std::printf("startup: %d starts each, in turn (time from start to the window mapped; memory %d ms later)\n", starts,
              MemoryDelayMs);
  std::fflush(stdout);
  for (int round = 0; round < starts; ++round)
    for (Program &p : programs) measure(display, p);

  for (const Program &p : programs) print(p);
  const Program &subject = programs[0];
  const Program &reference = programs[1];
  if (subject.startMs.empty() || reference.startMs.empty()) return 3;
  // Every other program beside the yardstick, the subject first.
  for (size_t i = 0; i < programs.size(); ++i)
    if (i != 1 && !programs[i].startMs.empty()) printRatio(programs[i], reference);
  const double ratio = median(subject.startMs) / median(reference.startMs);
  const double resident = median(subject.residentMb);
  const bool met = ratio <= TargetRatio && resident <= TargetResidentMb && subject.failures == 0;
  std::printf("  target (at most %.1fx the start-up time of %s, at most %.0f MB resident): %s\n", TargetRatio,
              reference.label.c_str(), TargetResidentMb, met ? "met" : "MISSED");
  return met ? 0 : 1;
}
