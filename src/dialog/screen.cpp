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
// SIGINT, SIGTERM and SIGHUP end the process through exit_on_signal, which
// gives back what the screen took (the terminal's modes as found at start,
// the normal screen and cursor, the console level), logs the signal and
// "Exiting with code N" with N = 128 + the signal number, and ends with
// that status. It runs on the main thread (the runner keeps these signals
// blocked in its progress thread) and uses async-signal-safe calls only;
// everything it writes is made ready before the handlers are set.
//
// A command that the runner is running at that moment is not signalled and
// not waited for: the installer leaves it running. Its output pipe loses its
// reader, so its next write to standard output ends it with SIGPIPE (or
// fails with EPIPE where SIGPIPE is ignored); a command that writes nothing
// more runs to its own end, adopted by init, and its status is logged by no
// one. A signal sent to the whole process group (a hangup of the terminal,
// kill to the group) reaches the command directly as well, and so does the
// SIGHUP that the kernel sends to the terminal's foreground group when the
// installer is itself the terminal's controlling process (a session leader)
// and ends.
#include <fcntl.h>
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

// The printk text to write back; valid while console_saved is 1.
const char *printk_path = nullptr;
char printk_text[64];
size_t printk_len = 0;
volatile sig_atomic_t console_saved = 0;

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

const char *signal_name(int sig) {
  switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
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

extern "C" void exit_on_signal(int sig) {
  // A second signal (from another thread) finds the first one at work.
  if (leaving.test_and_set()) return;
  int saved_errno = errno;
  if (term_saved != 0) {
    // Output stopped by flow control would keep the handler waiting.
    tcflow(tty_fd, TCOON);
    write_all(STDOUT_FILENO, term_reset, term_reset_len);
    tcsetattr(tty_fd, TCSANOW, &saved_modes);
  }
  if (console_saved != 0) {
    int fd = open(printk_path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) {
      write_all(fd, printk_text, printk_len);
      close(fd);
    }
  }
  char record[128];
  size_t n = append(record, 0, sizeof record, "Received signal ");
  n = append_number(record, n, sizeof record, sig);
  n = append(record, n, sizeof record, " (");
  n = append(record, n, sizeof record, signal_name(sig));
  append(record, n, sizeof record, ")\n");
  write_log_signal_safe(record);
  n = append(record, 0, sizeof record, "Exiting with code ");
  n = append_number(record, n, sizeof record, 128 + sig);
  append(record, n, sizeof record, "\n");
  write_log_signal_safe(record);
  errno = saved_errno;
  _exit(128 + sig);
}

void set_signal_handlers(void) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = exit_on_signal;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  sigaddset(&sa.sa_mask, SIGHUP);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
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

void add_cap(const char *name) {
  const char *s = SLtt_tgetstr(const_cast<char *>(name));
  if (s == nullptr) return;
  size_t len = strlen(s);
  if (term_reset_len + len >= sizeof term_reset) return;
  memcpy(term_reset + term_reset_len, s, len);
  term_reset_len += len;
}

void prepare_console_restore(void) {
  if (console_levels[0] == 0) return;
  int n = snprintf(printk_text, sizeof printk_text, "%d %d %d %d\n", console_levels[0],
                   console_levels[1], console_levels[2], console_levels[3]);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof printk_text) return;
  printk_len = static_cast<size_t>(n);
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
  int lowered[4] = {levels[2] > 3 ? levels[2] : 3, levels[1], levels[2], levels[3]};
  write_printk(lowered);
  for (int i = 0; i < 4; ++i) console_levels[i] = levels[i];
}

void restore_console_level(void) {
  if (console_levels[0] == 0) return;
  write_printk(console_levels);
}

int screen_open(void) {
  log_prepare_signal_safe();
  std::string why;
  if (!terminal_usable(&why)) {
    write_log("The full screen cannot be opened: %s. The run goes on in text mode.\n",
              why.c_str());
    // A signal still leaves its record and its exit code.
    set_signal_handlers();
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
    return rc;
  }
  // The terminal library may have set handlers of its own.
  set_signal_handlers();
  add_cap("me");
  add_cap("ve");
  add_cap("ke");
  add_cap("te");
  newtCls();
  stderr_to_log();
  screen_is_open = true;
  innewt = 1;
  return 0;
}

void screen_close(void) {
  if (screen_is_open) {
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

newtComponent kit_run(newtComponent form) {
  struct newtExitStruct es;
  newtFormRun(form, &es);
  if (es.reason == newtExitStruct::NEWT_EXIT_COMPONENT) return es.u.co;
  if (es.reason == newtExitStruct::NEWT_EXIT_HOTKEY && es.u.key == NEWT_KEY_F12) return form;
  return nullptr;
}

char *kit_reflow(const char *text, int width, int flexDown, int flexUp, int *w, int *h) {
  return newtReflowText(const_cast<char *>(text), width, flexDown, flexUp, w, h);
}
