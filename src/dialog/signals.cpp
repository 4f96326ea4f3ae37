// The signal exit and the full screen's stop and continue.
//
// SIGINT, SIGTERM, SIGHUP and the other signals whose default is to end the
// process (QUIT, USR1, USR2, ALRM, PIPE, XFSZ, XCPU, VTALRM, PROF) end it
// through exit_on_signal, which gives back what the screen took (the
// terminal's modes as found at start, the normal screen and cursor, the
// console level), logs the signal and "Exiting with code N" with N = 128 +
// the signal number, and ends with that status. A crash (SEGV, BUS, FPE, ILL,
// ABRT) gives back the same, logs the signal and then lets the signal's
// default action end the process, so that a core or a crash report still
// comes. The handlers use async-signal-safe calls only and everything they
// write is made ready before they are set. The exit and stop handlers run
// on the main thread alone (the runner's progress thread blocks them), so
// that the log records the main thread is gathering are theirs to write;
// a crash's may run on any thread.
//
// SIGTSTP (kill -TSTP; Ctrl-Z on the screen is only a key, since newt turns
// the terminal's signal keys off) gives the terminal and the console level
// back and stops the process; SIGCONT takes them again when the installer
// is the terminal's foreground and asks for a redraw of the whole screen. The handler cannot draw with
// newt, so the redraw waits for the next place that may: a running form
// (woken through a pipe it watches) or the next frame of a status window.
//
// A command that the runner is running at that moment is not waited for
// (the download's script, pm.sh, lets a transaction of the package manager
// that has begun end whole by itself, and says so in the log).
// It runs in a process group of its own, so a signal meant for the whole
// terminal (one that the terminal itself sends to its foreground group:
// Ctrl-C or Ctrl-\ in text mode, a hangup) is passed on to that group, as
// the command had it before it had a group of its own. A signal sent to the
// installer alone leaves the command running: its output pipe loses its
// reader, so its next write to standard output ends it with SIGPIPE (or
// fails with EPIPE where SIGPIPE is ignored); a command that writes nothing
// more runs to its own end, adopted by init, and its status is logged by no
// one.
#include "signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <slang.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "console.h"
#include "process.h"

namespace {

// ---- What the signal handler gives back, made ready beforehand ----------

// The controlling terminal that newt draws on, and its modes before newt
// changed them; valid while term_saved is 1.
int tty_fd = -1;
struct termios saved_modes;
volatile sig_atomic_t term_saved = 0;
// The terminal's own strings that end the full screen: attributes off,
// cursor shown, keypad and alternate screen left.
char term_reset[256];
size_t term_reset_len = 0;

// The terminal's strings that take the full screen again after a stop
// (alternate screen, keypad, cursor hidden) and the modes newt set.
char term_take[256];
size_t term_take_len = 0;
struct termios screen_modes;
volatile sig_atomic_t screen_modes_saved = 0;
// 1 while a stop has given the terminal back.
volatile sig_atomic_t suspended = 0;
// Set by the continue handler, so the stop handler knows it ran.
volatile sig_atomic_t continued = 0;
// A redraw of the whole screen is due; the pipe wakes a running form.
std::atomic<int> redraw_pending{0};
int redraw_pipe[2] = {-1, -1};
// The terminal changed its size: the dialogs are laid out again, through the
// same pipe.
std::atomic<int> resize_pending{0};

std::atomic_flag leaving = ATOMIC_FLAG_INIT;

// Appends text to a fixed buffer; the handler's records are built with it.
size_t append(char *buf, size_t at, size_t size, const char *text) {
  while (*text != '\0' && at + 1 < size) buf[at++] = *text++;
  buf[at] = '\0';
  return at;
}

size_t append_number(char *buf, size_t at, size_t size, int value) {
  char text[24];
  signal_safe_number(text, value, 1);
  return append(buf, at, size, text);
}

// Crashes end the process with their own default action; the signals
// that end it with 128 + N are signals_exit_set's.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

const char *signal_name(int sig) {
  switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGQUIT: return "SIGQUIT";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGALRM: return "SIGALRM";
    case SIGPIPE: return "SIGPIPE";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGXCPU: return "SIGXCPU";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGTSTP: return "SIGTSTP";
    default: return "signal";
  }
}

// The terminal as found at start, the normal screen, the cursor and the
// console level; nothing when a stop has given them back already.
void give_back(void) {
  if (suspended != 0) return;
  if (term_saved != 0) {
    // Output stopped by flow control would keep the handler waiting.
    tcflow(tty_fd, TCOON);
    signal_safe_write_all(STDOUT_FILENO, term_reset, term_reset_len);
    tcsetattr(tty_fd, TCSANOW, &saved_modes);
  }
  console_give_back_signal_safe();
}

void log_signal(int sig) {
  char record[128];
  size_t n = append(record, 0, sizeof record, "Received signal ");
  n = append_number(record, n, sizeof record, sig);
  n = append(record, n, sizeof record, " (");
  n = append(record, n, sizeof record, signal_name(sig));
  append(record, n, sizeof record, ")\n");
  write_log_signal_safe(record);
}

extern "C" void exit_on_signal(int sig) {
  // A second signal (from another thread) finds the first one at work.
  if (leaving.test_and_set()) return;
  int saved_errno = errno;
  give_back();
  log_signal(sig);
  char record[128];
  size_t n = append(record, 0, sizeof record, "Exiting with code ");
  n = append_number(record, n, sizeof record, 128 + sig);
  append(record, n, sizeof record, "\n");
  write_log_signal_safe(record);
  errno = saved_errno;
  _exit(128 + sig);
}

// A signal that the terminal sent to its foreground group (si_code
// SI_KERNEL: Ctrl-C or Ctrl-\ in text mode, a hangup) would have reached the
// running command too, had it not a group of its own: it gets it as well. A
// signal sent to the installer alone leaves the command running.
extern "C" void exit_on_signal_from(int sig, siginfo_t *info, void *) {
  pid_t group = child_group_running;
  if (info != nullptr && info->si_code == SI_KERNEL && group > 0) {
    kill(-group, sig);
    // The download's script holds the package manager's transaction
    // against it and ends once that has ended; the installer does not wait.
    if (child_group_lets_finish != 0 && !leaving.test())
      write_log_signal_safe("Passed on to the running command's process group, which lets the "
                            "package manager finish what it is doing; its further output is not "
                            "logged\n");
  }
  exit_on_signal(sig);
}

extern "C" void crash_on_signal(int sig) {
  // The default action is set first: a fault inside this handler, or a
  // second crash on another thread, then ends the process at once.
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  if (!leaving.test_and_set()) {
    give_back();
    log_signal(sig);
  }
  // A fault comes again when the handler returns, now with the default
  // action; a sent signal (abort, kill) is sent once more and arrives then.
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  raise(sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

// The full screen again: newt's modes, the alternate screen, the keypad, the
// cursor hidden, the console level set again, and a redraw asked for.
void take_again(void) {
  if (term_saved == 0 || leaving.test()) return;
  // In the background (continued with bg) the shell keeps the terminal: the
  // next fg continues the process again.
  if (tcgetpgrp(tty_fd) != getpgrp()) return;
  signal_safe_write_all(STDOUT_FILENO, term_take, term_take_len);
  if (screen_modes_saved != 0) tcsetattr(tty_fd, TCSADRAIN, &screen_modes);
  console_set_again_signal_safe();
  suspended = 0;
  redraw_pending.store(1);
  if (redraw_pipe[1] >= 0) {
    char byte = 1;
    ssize_t n = write(redraw_pipe[1], &byte, 1);
    (void)n;  // a full pipe has a wake-up in it already
  }
}

extern "C" void resize_on_signal(int /*sig*/) {
  int saved_errno = errno;
  resize_pending.store(1);
  if (redraw_pipe[1] >= 0) {
    char byte = 1;
    ssize_t n = write(redraw_pipe[1], &byte, 1);
    (void)n;  // a full pipe has a wake-up in it already
  }
  errno = saved_errno;
}

extern "C" void continue_on_signal(int /*sig*/) {
  int saved_errno = errno;
  continued = 1;
  take_again();
  errno = saved_errno;
}

extern "C" void stop_on_signal(int sig) {
  int saved_errno = errno;
  if (!leaving.test()) {
    give_back();
    suspended = 1;
    log_signal(sig);
  }
  continued = 0;
  // Stopped by the default action; an orphaned process group has no shell
  // to continue it, and there the kernel drops the stop.
  struct sigaction dfl, mine;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &mine);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, SIGTSTP);
  raise(SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  pthread_sigmask(SIG_BLOCK, &one, nullptr);
  sigaction(SIGTSTP, &mine, nullptr);
  // The stop was dropped: no continue came to take the screen again.
  if (continued == 0) take_again();
  errno = saved_errno;
}

// Every handler runs with mask blocked and lets interrupted calls restart.
void set_action(int sig, struct sigaction sa, const sigset_t &mask) {
  sa.sa_mask = mask;
  sa.sa_flags |= SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

void set_handler(int sig, void (*handler)(int), const sigset_t &mask) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  set_action(sig, sa, mask);
}

// A handler that is also told where the signal came from.
void set_handler(int sig, void (*handler)(int, siginfo_t *, void *), const sigset_t &mask) {
  struct sigaction sa {};
  sa.sa_sigaction = handler;
  sa.sa_flags = SA_SIGINFO;
  set_action(sig, sa, mask);
}

void set_signal_handlers(void) {
  sigset_t mask;
  signals_exit_set(&mask);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&mask, sig) == 1) set_handler(sig, exit_on_signal_from, mask);
  for (int sig : kCrashSignals) set_handler(sig, crash_on_signal, mask);
}

// Only while the full screen is open: in text mode the terminal is the
// shell's, and a stop needs nothing of the installer.
void set_stop_handlers(void) {
  sigset_t mask;
  signals_exit_set(&mask);
  set_handler(SIGCONT, continue_on_signal, mask);
  // SIGCONT stays open in the stop handler: it arrives while the handler
  // is stopped and takes the screen again there.
  set_handler(SIGTSTP, stop_on_signal, mask);
  // In place of newt's own, which only repaints at the old size.
  set_handler(SIGWINCH, resize_on_signal, mask);
}


void add_cap(char *buf, size_t *len, size_t size, const char *name) {
  const char *s = SLtt_tgetstr(const_cast<char *>(name));
  if (s == nullptr) return;
  size_t n = strlen(s);
  if (*len + n >= size) return;
  memcpy(buf + *len, s, n);
  *len += n;
}

}  // namespace

void signals_set_exit_handlers(void) { set_signal_handlers(); }

void signals_set_stop_handlers(void) { set_stop_handlers(); }

void signals_save_terminal(int fd) {
  tty_fd = fd;
  if (tcgetattr(tty_fd, &saved_modes) == 0) term_saved = 1;
}

void signals_screen_taken(void) {
  add_cap(term_reset, &term_reset_len, sizeof term_reset, "me");
  add_cap(term_reset, &term_reset_len, sizeof term_reset, "ve");
  add_cap(term_reset, &term_reset_len, sizeof term_reset, "ke");
  add_cap(term_reset, &term_reset_len, sizeof term_reset, "te");
  add_cap(term_take, &term_take_len, sizeof term_take, "ti");
  add_cap(term_take, &term_take_len, sizeof term_take, "ks");
  add_cap(term_take, &term_take_len, sizeof term_take, "vi");
  if (tcgetattr(tty_fd, &screen_modes) == 0) screen_modes_saved = 1;
  if (pipe2(redraw_pipe, O_CLOEXEC | O_NONBLOCK) != 0) redraw_pipe[0] = redraw_pipe[1] = -1;
  set_stop_handlers();
}

void signals_clear_stop_handlers(void) {
  // A stop from here on needs nothing given back.
  signal(SIGTSTP, SIG_DFL);
  signal(SIGCONT, SIG_DFL);
  signal(SIGWINCH, SIG_DFL);
}

void signals_screen_released(void) {
  term_saved = 0;
  tty_fd = -1;
}

int signals_redraw_fd(void) { return redraw_pipe[0]; }

namespace {

bool take_pending(std::atomic<int> &pending) {
  if (pending.exchange(0) == 0) return false;
  char drain[64];
  while (redraw_pipe[0] >= 0 && read(redraw_pipe[0], drain, sizeof drain) > 0) {
  }
  return true;
}

}  // namespace

bool signals_take_redraw(void) { return take_pending(redraw_pending); }

bool signals_take_resize(void) { return take_pending(resize_pending); }
