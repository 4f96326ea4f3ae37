// Screen lifecycle and base dialog: the full screen's flag, the kernel
// console level that is lowered while the screen is open, the header and
// help line, the one exit routine, the fatal-error and cancel dialogs and the
// generic dialog on which most of the kit's dialogs are built.
//
// Opening the screen is checked first: the terminal library would end the
// process itself (status 1, nothing in the log) on a terminal that cannot
// clear the screen or position the cursor, and newt fails without a
// controlling terminal. A terminal that does not pass stays untouched: the
// console level is not lowered, innewt stays 0, a record says why, and the
// run goes on with the text fallbacks.
//
// SIGINT, SIGTERM, SIGHUP and the other signals whose default is to end the
// process (QUIT, USR1, USR2, ALRM, PIPE, XFSZ, XCPU, VTALRM, PROF) end it
// through exit_on_signal, which gives back what the screen took (the
// terminal's modes as found at start, the normal screen and cursor, the
// console level), logs the signal and "Exiting with code N" with N = 128 +
// the signal number, and ends with that status. A crash (SEGV, BUS, FPE, ILL,
// ABRT) gives back the same, logs the signal and then lets the signal's
// default action end the process, so that a core or a crash report still
// comes. The handlers use async-signal-safe calls only; everything they
// write is made ready before they are set, and they may run on any thread.
//
// SIGTSTP (kill -TSTP; Ctrl-Z on the screen is only a key, since newt turns
// the terminal's signal keys off) gives the terminal and the console level
// back and stops the process; SIGCONT takes them again when the installer
// is the terminal's foreground and asks for a redraw of the whole screen. The handler cannot draw with
// newt, so the redraw waits for the next place that may: a running form
// (woken through a pipe it watches) or the next frame of a status window.
//
// A command that the runner is running at that moment is not waited for.
// It runs in a process group of its own, so a signal meant for the whole
// terminal (one that the terminal itself sends to its foreground group:
// Ctrl-C or Ctrl-\ in text mode, a hangup) is passed on to that group, as
// the command had it before it had a group of its own. A signal sent to the
// installer alone leaves the command running: its output pipe loses its
// reader, so its next write to standard output ends it with SIGPIPE (or
// fails with EPIPE where SIGPIPE is ignored); a command that writes nothing
// more runs to its own end, adopted by init, and its status is logged by no
// one.
#include <fcntl.h>
#include <pthread.h>
#include <slang.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "dialog.h"
#include "paths.h"
#include "process.h"

int innewt = 0;
int console_levels[4] = {0, 0, 0, 0};
const int dialog_width = 60;

namespace {

// newt's own state: set between newtInit and newtFinished. innewt stays 1
// after the screen is closed, so closing twice is guarded here.
bool screen_is_open = false;

bool read_printk(int levels[4]) {
  FILE *f = fopen(sys_path(SysPath::Printk), "r");
  if (f == nullptr) return false;
  int n = fscanf(f, "%d %d %d %d", &levels[0], &levels[1], &levels[2], &levels[3]);
  fclose(f);
  return n == 4;
}

void write_printk(const int levels[4]) {
  FILE *f = fopen(sys_path(SysPath::Printk), "w");
  if (f == nullptr) return;
  fprintf(f, "%d %d %d %d\n", levels[0], levels[1], levels[2], levels[3]);
  fclose(f);
}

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

// The printk texts to write back and to lower again; valid while
// console_saved is 1.
const char *printk_path = nullptr;
char printk_text[64];
size_t printk_len = 0;
char lowered_text[64];
size_t lowered_len = 0;
volatile sig_atomic_t console_saved = 0;

// Whether the levels were read at start (0 is a valid level, so the value
// cannot tell), and whether the screen lowered the console level.
bool levels_read = false;
int levels_lowered[4] = {0, 0, 0, 0};
bool level_lowered = false;

// The installer's standard error while the screen is open points into the
// log, so that the commands' error output cannot draw over the screen; the
// original is kept here.
int saved_stderr = -1;

std::atomic_flag leaving = ATOMIC_FLAG_INIT;

// Appends text to a fixed buffer; the handler's records are built with it.
size_t append(char *buf, size_t at, size_t size, const char *text) {
  while (*text != '\0' && at + 1 < size) buf[at++] = *text++;
  buf[at] = '\0';
  return at;
}

size_t append_number(char *buf, size_t at, size_t size, int value) {
  char digits[16];
  int n = 0;
  unsigned v = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  if (value < 0) digits[n++] = '-';
  char text[17];
  int k = 0;
  while (n > 0) text[k++] = digits[--n];
  text[k] = '\0';
  return append(buf, at, size, text);
}

// Signals that end the process with 128 + N, and crashes that end it with
// their own default action.
constexpr int kExitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                SIGALRM, SIGPIPE, SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF};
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

void write_all(int fd, const char *p, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    len -= static_cast<size_t>(n);
  }
}

void write_printk_text(const char *text, size_t len) {
  int fd = open(printk_path, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd >= 0) {
    write_all(fd, text, len);
    close(fd);
  }
}

// The terminal as found at start, the normal screen, the cursor and the
// console level; nothing when a stop has given them back already.
void give_back(void) {
  if (suspended != 0) return;
  if (term_saved != 0) {
    // Output stopped by flow control would keep the handler waiting.
    tcflow(tty_fd, TCOON);
    write_all(STDOUT_FILENO, term_reset, term_reset_len);
    tcsetattr(tty_fd, TCSANOW, &saved_modes);
  }
  if (console_saved != 0) write_printk_text(printk_text, printk_len);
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
  if (info != nullptr && info->si_code == SI_KERNEL && group > 0) kill(-group, sig);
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
// cursor hidden, the console level lowered, and a redraw asked for.
void take_again(void) {
  if (term_saved == 0 || leaving.test()) return;
  // In the background (continued with bg) the shell keeps the terminal: the
  // next fg continues the process again.
  if (tcgetpgrp(tty_fd) != getpgrp()) return;
  write_all(STDOUT_FILENO, term_take, term_take_len);
  if (screen_modes_saved != 0) tcsetattr(tty_fd, TCSADRAIN, &screen_modes);
  if (console_saved != 0 && lowered_len > 0) write_printk_text(lowered_text, lowered_len);
  suspended = 0;
  redraw_pending.store(1);
  if (redraw_pipe[1] >= 0) {
    char byte = 1;
    ssize_t n = write(redraw_pipe[1], &byte, 1);
    (void)n;  // a full pipe has a wake-up in it already
  }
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

void set_handler(int sig, void (*handler)(int), const sigset_t &mask) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sa.sa_mask = mask;
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

void set_signal_handlers(void) {
  sigset_t mask;
  sigemptyset(&mask);
  for (int sig : kExitSignals) sigaddset(&mask, sig);
  for (int sig : kExitSignals) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = exit_on_signal_from;
    sa.sa_mask = mask;
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    sigaction(sig, &sa, nullptr);
  }
  for (int sig : kCrashSignals) set_handler(sig, crash_on_signal, mask);
}

// Only while the full screen is open: in text mode the terminal is the
// shell's, and a stop needs nothing of the installer.
void set_stop_handlers(void) {
  sigset_t mask;
  sigemptyset(&mask);
  for (int sig : kExitSignals) sigaddset(&mask, sig);
  set_handler(SIGCONT, continue_on_signal, mask);
  // SIGCONT stays open in the stop handler: it arrives while the handler
  // is stopped and takes the screen again there.
  set_handler(SIGTSTP, stop_on_signal, mask);
}

// Whether the full screen can be opened on this terminal; why not, if not.
bool terminal_usable(std::string *why) {
  const char *term = getenv("TERM");
  if (term == nullptr || *term == '\0') {
    *why = "TERM is not set";
    return false;
  }
  if (isatty(STDIN_FILENO) == 0) {
    *why = "standard input is not a terminal";
    return false;
  }
  if (isatty(STDOUT_FILENO) == 0) {
    *why = "standard output is not a terminal";
    return false;
  }
  int fd = open(cvnpath::kDevTty, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = strfmt("there is no controlling terminal (%s: %s)", cvnpath::kDevTty, strerror(errno));
    return false;
  }
  // Asked once: newt would end the process itself on a terminal it cannot
  // drive, where this only answers.
  int caps = SLtt_initialize(const_cast<char *>(term));
  if (caps != 0) {
    close(fd);
    *why = caps == -1 ? strfmt("the terminal type '%s' is unknown", term)
                      : strfmt("the terminal type '%s' cannot clear the screen or position the "
                               "cursor",
                               term);
    return false;
  }
  tty_fd = fd;
  return true;
}

void add_cap(char *buf, size_t *len, size_t size, const char *name) {
  const char *s = SLtt_tgetstr(const_cast<char *>(name));
  if (s == nullptr) return;
  size_t n = strlen(s);
  if (*len + n >= size) return;
  memcpy(buf + *len, s, n);
  *len += n;
}

size_t levels_text(char *buf, size_t size, const int levels[4]) {
  int n = snprintf(buf, size, "%d %d %d %d\n", levels[0], levels[1], levels[2], levels[3]);
  return n > 0 && static_cast<size_t>(n) < size ? static_cast<size_t>(n) : 0;
}

void prepare_console_restore(void) {
  if (!level_lowered) return;
  printk_len = levels_text(printk_text, sizeof printk_text, console_levels);
  lowered_len = levels_text(lowered_text, sizeof lowered_text, levels_lowered);
  if (printk_len == 0 || lowered_len == 0) return;
  printk_path = sys_path(SysPath::Printk);
  console_saved = 1;
}

void stderr_to_log(void) {
  // With the log unusable the error output goes nowhere: it must not reach
  // the screen either way.
  int fd = log_open_fd();
  if (fd < 0) fd = open(cvnpath::kDevNull, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  saved_stderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_stderr >= 0) dup2(fd, STDERR_FILENO);
  close(fd);
}

void stderr_back(void) {
  if (saved_stderr < 0) return;
  dup2(saved_stderr, STDERR_FILENO);
  close(saved_stderr);
  saved_stderr = -1;
}

}  // namespace

void setup_console_level(void) {
  int levels[4];
  if (!read_printk(levels)) {
    write_log("Failed to setup console printk level.\n");
    return;
  }
  for (int i = 0; i < 4; ++i) console_levels[i] = levels[i];
  levels_read = true;
  // The level the screen wants, but never higher than the one found: a
  // quieter console (0, 1, 2) stays as quiet.
  int wanted = levels[2] > 3 ? levels[2] : 3;
  level_lowered = levels[0] > wanted;
  if (level_lowered) {
    int lowered[4] = {wanted, levels[1], levels[2], levels[3]};
    for (int i = 0; i < 4; ++i) levels_lowered[i] = lowered[i];
    write_printk(lowered);
    // Read back by hand after a SIGKILL, which no handler sees.
    write_log("Console printk levels at start: %d %d %d %d; the console level is %d while the "
              "screen is open.\n",
              levels[0], levels[1], levels[2], levels[3], wanted);
  } else {
    write_log("Console printk levels at start: %d %d %d %d; left as they are.\n", levels[0],
              levels[1], levels[2], levels[3]);
  }
}

void restore_console_level(void) {
  // Only what the screen lowered is put back: levels changed by others
  // in the meantime stay.
  if (!levels_read || !level_lowered) return;
  write_printk(console_levels);
  level_lowered = false;
}

int screen_open(void) {
  log_prepare_signal_safe();
  std::string why;
  if (!terminal_usable(&why)) {
    write_log("The full screen cannot be opened: %s. The run goes on in text mode.\n",
              why.c_str());
    // A signal still leaves its record and its exit code.
    set_signal_handlers();
    text_mode_start();
    return -1;
  }
  setup_console_level();
  prepare_console_restore();
  if (tcgetattr(tty_fd, &saved_modes) == 0) term_saved = 1;
  set_signal_handlers();
  int rc = newtInit();
  if (rc < 0) {
    // Whatever newtInit set up is taken back, as at the end of a run.
    screen_is_open = true;
    screen_close();
    write_log("The full screen cannot be opened: newtInit failed (%d). The run goes on in text "
              "mode.\n",
              rc);
    text_mode_start();
    return rc;
  }
  // The terminal library may have set handlers of its own.
  set_signal_handlers();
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
  newtCls();
  stderr_to_log();
  screen_is_open = true;
  innewt = 1;
  return 0;
}

void screen_close(void) {
  if (screen_is_open) {
    // A stop from here on needs nothing given back.
    signal(SIGTSTP, SIG_DFL);
    signal(SIGCONT, SIG_DFL);
    newtFinished();
    term_saved = 0;
    close(tty_fd);
    tty_fd = -1;
    screen_is_open = false;
    stderr_back();  // does nothing when standard error was never moved
  }
  restore_console_level();
  console_saved = 0;
}

int screen_is_up(void) { return screen_is_open ? 1 : 0; }

void addNewtHeader(const char *text) {
  newtPushHelpLine(_("  <Tab> to switch between elements  |  <Space> to select"));
  newtDrawRootText(0, 0, text);
}

void insExit(int code) {
  if (innewt == 1) screen_close();
  write_log("Exiting with code %d\n", code);
  exit(code);
}

void Error(int code, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string message = vstrfmt(format, ap);
  va_end(ap);
  write_log("Error: %s\n", message.c_str());
  if (innewt == 1) {
    baseDialog(_("Error"), message.c_str(), nullptr, nullptr, _(" Exit "), nullptr, 0);
  } else {
    fprintf(stderr, "%s\n", message.c_str());
  }
  insExit(code);
}

int Cancel(void) {
  int r = baseDialog(_("Warning"), _("      Are you sure you want to cancel?"), nullptr, nullptr,
                     _(" Yes "), _(" No "), 1);
  return r == 0 ? 1 : 0;
}

int baseDialog(const char *title, const char *text, const char *text2, newtComponent extra,
               const char *button1, const char *button2, int focusSecond) {
  newtComponent box1 = text != nullptr ? kit_textbox(text, 60, 0, 0) : nullptr;
  newtComponent box2 = text2 != nullptr ? kit_textbox(text2, 60, 0, 0) : nullptr;
  newtComponent b1 = nullptr, b2 = nullptr;
  newtGrid bar = button2 != nullptr
                     ? newtButtonBar(const_cast<char *>(button1), &b1, const_cast<char *>(button2),
                                     &b2, nullptr)
                     : newtButtonBar(const_cast<char *>(button1), &b1, nullptr);

  WindowOwner window;
  FormOwner form(kit_form());
  newtGrid grid = newtCreateGrid(1, 4);
  if (box1 != nullptr)
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, box1, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  if (extra != nullptr)
    newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, extra, 0, 1, 0, 0, 0, 0);
  if (box2 != nullptr)
    newtGridSetField(grid, 0, 2, NEWT_GRID_COMPONENT, box2, 0, 1, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 0, 3, NEWT_GRID_SUBGRID, bar, 0, 1, 0, 0, 0, NEWT_GRID_FLAG_GROWX);

  window.wrap(grid, title, form.get());

  newtFormSetCurrent(form.get(), focusSecond != 0 && b2 != nullptr ? b2 : b1);
  newtComponent end = kit_run(form.get());
  return end != nullptr && end == b2 ? 1 : 0;
}

// ---- Owners and form helpers ----------------------------------------------

void WindowOwner::wrap(newtGrid grid, const char *title, newtComponent form) {
  kit_place(grid, form, title);
  open_ = true;
}

void kit_place(newtGrid grid, newtComponent form, const char *title) {
  newtGridAddComponentsToForm(grid, form, 1);
  newtGridWrappedWindow(grid, const_cast<char *>(title));
  newtGridFree(grid, 1);
}

newtComponent kit_textbox(const char *text, int width, int maxRows, int extraRows) {
  int w = 0, h = 0;
  char *broken = kit_reflow(text, width, 5, 5, &w, &h);
  int flags = NEWT_FLAG_WRAP;
  if (maxRows > 0 && h > maxRows) {
    h = maxRows;
    flags |= NEWT_FLAG_SCROLL;
  }
  newtComponent box = newtTextbox(-1, -1, w, h + extraRows, flags);
  newtTextboxSetText(box, broken);
  free(broken);
  return box;
}

newtComponent kit_form(void) {
  newtComponent form = newtForm(nullptr, nullptr, 0);
  newtFormAddHotKey(form, NEWT_KEY_ESCAPE);
  return form;
}

void screen_redraw_if_pending(void) {
  if (redraw_pending.exchange(0) == 0) return;
  char drain[64];
  while (redraw_pipe[0] >= 0 && read(redraw_pipe[0], drain, sizeof drain) > 0) {
  }
  // After a stop the terminal's screen holds nothing of ours: everything is
  // written out again from the screen's own copy.
  SLsmg_suspend_smg();
  SLsmg_resume_smg();
  newtRefresh();
}

newtComponent kit_run(newtComponent form) {
  struct newtExitStruct es;
  if (redraw_pipe[0] >= 0) {
    // newt never frees a form's list of watched descriptors (a few bytes a
    // form); the leak checker is told so rather than failing every dialog.
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler newt_keeps_it;
#endif
    newtFormWatchFd(form, redraw_pipe[0], NEWT_FD_READ);
  }
  for (;;) {
    screen_redraw_if_pending();
    newtFormRun(form, &es);
    // newt sets SIGTSTP back to the default when a form ends.
    if (screen_is_open) set_stop_handlers();
    if (es.reason != newtExitStruct::NEWT_EXIT_FDREADY) break;
  }
  if (es.reason == newtExitStruct::NEWT_EXIT_COMPONENT) return es.u.co;
  if (es.reason == newtExitStruct::NEWT_EXIT_HOTKEY && es.u.key == NEWT_KEY_F12) return form;
  return nullptr;
}

char *kit_reflow(const char *text, int width, int flexDown, int flexUp, int *w, int *h) {
  return newtReflowText(const_cast<char *>(text), width, flexDown, flexUp, w, h);
}
