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
#include "first_screen.h"
#include "sandbox.h"
#include "term.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

const std::string kWaiting = "Please wait while downloading is in progress ";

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
  // The two programs alternate, and the ratios are taken pair by pair, so
  // that a change of load falls on both alike.
  first_screen::Pairs p =
      first_screen::alternate(installer, first_screen::whiptail(), runs, 10000);
  const std::vector<double> *ms = p.ms, *hwm = p.kib;
  const std::vector<double> &ratio = p.ratio, &hwmRatio = p.kibRatio;
  Figures f;
  if (!ratio.empty()) {
    put(f, "first-screen/installer", ms[0]);
    put(f, "first-screen/whiptail", ms[1]);
    put(f, "first-screen/ratio", ratio);
    put(f, "first-screen-peak/installer", hwm[0]);
    put(f, "first-screen-peak/whiptail", hwm[1]);
    put(f, "first-screen-peak/ratio", hwmRatio);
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
  if (!first_screen::appears(t, kWaiting, 10000)) {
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
    put(f, "spinner/cpu-share", share);
    put(f, "spinner/fps", fps);
    put(f, "spinner/wall-s", wall);
  }
  return f;
}

}  // namespace bench
