// The figures taken on a pseudo-terminal, from the outside as a user sees
// them: the time from the start of a process to its first screen (the
// installer's welcome screen, and whiptail's message box with the same
// text as the baseline), the memory each holds at that moment, and the
// download spinner's CPU share and frame rate over a ten-second download.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>

#include "bench.h"
#include "sandbox.h"
#include "term.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

const std::string kWelcome = "Welcome to Corvane Tools Installer!";
const std::string kWaiting = "Please wait while downloading is in progress ";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Waits for the text to appear, without waiting for the screen to settle:
// the moment it stands on the screen is the figure. Returns false on
// timeout.
bool appears(term::Term &t, const std::string &text, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!t.contains(text)) {
    if (Clock::now() > deadline) return false;
    struct pollfd p = {t.master(), POLLIN, 0};
    poll(&p, 1, 5);
  }
  return true;
}

// A field of /proc/PID/status in KiB ("VmHWM": the peak resident size).
double status_kib(pid_t pid, const std::string &field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, field.size() + 1, field + ":") == 0)
      return std::stod(line.substr(field.size() + 1));
  return -1;
}

// The time that the process's threads have spent on a CPU so far, in
// seconds, to the nanosecond: the clock ticks of /proc/PID/stat are 10 ms,
// a tenth of the whole budget of a ten-second download. Threads that have
// ended are not counted; the spinner's window is measured while both of the
// installer's threads are alive.
double cpu_seconds(pid_t pid) {
  std::error_code ec;
  unsigned long long ns = 0;
  for (const auto &task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long on_cpu = 0;
    if (in >> on_cpu) ns += on_cpu;
  }
  return static_cast<double>(ns) / 1e9;
}

struct FirstScreen {
  bool ok = false;
  double ms = 0, hwm_kib = 0;
};

FirstScreen first_screen(const term::Options &o) {
  FirstScreen r;
  auto start = Clock::now();
  term::Term t(o);
  if (!appears(t, kWelcome, 10000)) {
    std::cerr << "cvnbench: " << o.exe << " showed no welcome text\n" << t.dump();
    return r;
  }
  r.ms = ms_since(start);
  r.hwm_kib = status_kib(t.pid(), "VmHWM");
  r.ok = r.hwm_kib > 0;
  return r;
}

// The installer's welcome text, so that both programs draw the same words.
const char *kWelcomeText =
    "Welcome to Corvane Tools Installer!\n\nInformation on installing Corvane Tools is available "
    "in the installation guide supplied with this package. You can consult this document for "
    "assistance before continuing.\n\nClick \"Next\" to start the installation process.\nClick "
    "\"Cancel\" at any moment to stop installing.";

// On a guest the console level lives in procfs, where the installer's
// truncating rewrite of it costs next to nothing; the sandbox's stand-in is a
// file in the build tree, where the truncation is a journal transaction of
// about half a millisecond. For the start-up figure the stand-in is a link
// to a file on tmpfs, which comes closer to the real one.
class TmpfsPrintk {
 public:
  explicit TmpfsPrintk(const Sandbox &sb) {
    char tmpl[] = "/dev/shm/cvnbench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    std::string file = dir_ + "/printk";
    Sandbox::write(file, Sandbox::read(sb.printkFile()));
    if (unlink(sb.printkFile().c_str()) != 0 || symlink(file.c_str(), sb.printkFile().c_str()) != 0)
      std::cerr << "cvnbench: the printk stand-in stays in the build tree\n";
  }
  ~TmpfsPrintk() {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TmpfsPrintk(const TmpfsPrintk &) = delete;
  TmpfsPrintk &operator=(const TmpfsPrintk &) = delete;

 private:
  std::string dir_;
};

}  // namespace

Figures run_first_screen(int runs) {
  Sandbox sb;
  TmpfsPrintk printk(sb);
  term::Options installer = sb.run();
  term::Options whiptail;
  whiptail.exe = "/usr/bin/whiptail";
  whiptail.argv = {whiptail.exe, "--title", "Corvane Tools Installer", "--msgbox", kWelcomeText,
                   "18",         "64"};
  // The two programs alternate, and the ratios are taken pair by pair, so
  // that a change of load falls on both alike.
  std::vector<double> ms[2], hwm[2], ratio, hwmRatio;
  for (int i = 0; i < runs; ++i) {
    FirstScreen r[2];
    for (int which = 0; which < 2; ++which) {
      // Every other pair starts with whiptail.
      int w = i % 2 == 0 ? which : 1 - which;
      r[w] = first_screen(w == 0 ? installer : whiptail);
    }
    if (!r[0].ok || !r[1].ok) continue;
    for (int w = 0; w < 2; ++w) {
      ms[w].push_back(r[w].ms);
      hwm[w].push_back(r[w].hwm_kib);
    }
    ratio.push_back(r[0].ms / r[1].ms);
    hwmRatio.push_back(r[0].hwm_kib / r[1].hwm_kib);
  }
  Figures f;
  if (!ratio.empty()) {
    f["first-screen/installer"] = median(ms[0]);
    f["first-screen/whiptail"] = median(ms[1]);
    f["first-screen/ratio"] = median(ratio);
    f["first-screen-peak/installer"] = median(hwm[0]);
    f["first-screen-peak/whiptail"] = median(hwm[1]);
    f["first-screen-peak/ratio"] = median(hwmRatio);
  }
  if (getenv("CVN_BENCH_VERBOSE") != nullptr)
    for (size_t i = 0; i < ms[0].size(); ++i)
      std::cerr << "first screen: installer " << ms[0][i] << " ms, whiptail " << ms[1][i]
                << " ms\n";
  return f;
}

namespace {

struct Spin {
  bool ok = false;
  double cpu_share = 0, fps = 0, wall_s = 0;
};

Spin spinner_run() {
  Spin r;
  Sandbox sb;
  term::Term t(sb.run({"CVN_PM_CHECK=1", "CVN_PM_DOWNLOAD=0",
                       "CVN_PM_DELAY=" + std::to_string(sizes.downloadSeconds)}));
  for (const char *wait : {"Welcome to Corvane Tools Installer!",
                           "Do you want to proceed to installing?", "components automatically?"}) {
    if (!t.waitFor(wait, 20000)) {
      std::cerr << "cvnbench: the run did not reach \"" << wait << "\"\n" << t.dump();
      return r;
    }
    t.send(term::kEnter);
  }
  if (!appears(t, kWaiting, 10000)) {
    std::cerr << "cvnbench: no spinner\n" << t.dump();
    return r;
  }
  // The window runs from the first frame seen to the last one: the spinner
  // thread is then at work and the runner is reading the download's output.
  auto first = Clock::now(), last = first, firstChange = first, lastChange = first;
  double cpuFirst = cpu_seconds(t.pid()), cpuLast = cpuFirst;
  std::string frames;
  for (;;) {
    struct pollfd p = {t.master(), POLLIN, 0};
    poll(&p, 1, 10);
    auto at = t.find(kWaiting);
    auto now = Clock::now();
    if (at.first < 0) {
      // Between two frames the window is briefly gone; longer than a frame
      // means the download is over.
      if (now - last > std::chrono::milliseconds(600)) break;
      continue;
    }
    last = now;
    cpuLast = cpu_seconds(t.pid());
    char c = t.cells(at.first, at.second + static_cast<int>(kWaiting.size()), 1)[0];
    if (frames.empty() || c != frames.back()) {
      if (frames.empty()) firstChange = now;
      lastChange = now;
      frames += c;
    }
  }
  r.wall_s = std::chrono::duration<double>(last - first).count();
  double span = std::chrono::duration<double>(lastChange - firstChange).count();
  if (r.wall_s < sizes.downloadSeconds / 2.0 || frames.size() < 10 || span <= 0) {
    std::cerr << "cvnbench: the spinner ran " << r.wall_s << " s: " << frames << "\n";
    return r;
  }
  r.cpu_share = (cpuLast - cpuFirst) / r.wall_s;
  r.fps = static_cast<double>(frames.size() - 1) / span;
  r.ok = true;
  if (t.waitFor("Corvane Tools Installation Completed", 20000)) {
    t.send(term::kF12);
    t.waitExit();
  }
  return r;
}

}  // namespace

Figures run_spinner(int runs) {
  std::vector<double> share, fps, wall;
  for (int i = 0; i < runs; ++i) {
    Spin r = spinner_run();
    if (!r.ok) continue;
    share.push_back(r.cpu_share);
    fps.push_back(r.fps);
    wall.push_back(r.wall_s);
  }
  Figures f;
  if (!share.empty()) {
    f["spinner/cpu-share"] = median(share);
    f["spinner/fps"] = median(fps);
    f["spinner/wall-s"] = median(wall);
  }
  return f;
}

}  // namespace bench
