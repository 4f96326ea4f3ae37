// Opening and closing the full screen: the full screen's flag, standard
// error into the log while the screen is open, the header and help line, and
// the redraw after a stop. The console level (console.cpp) and the signal
// handlers (signals.cpp) are taken and given back here.
//
// Opening the screen is checked first: the terminal library would end the
// process itself (status 1, nothing in the log) on a terminal that cannot
// clear the screen or position the cursor, and newt fails without a
// controlling terminal. A terminal that does not pass stays untouched: the
// console level is not changed, innewt stays 0, a record says why, and the
// run goes on with the text fallbacks.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"
#include "dialog.h"
#include "leave.h"
#include "paths.h"
#include "process.h"
#include "quirks.h"
#include "signals.h"

int innewt = 0;
const int dialog_width = 60;
const int screen_min_cols = 64, screen_min_rows = 20;

namespace {
int required_cols = 0, required_rows = 0;
}

void screen_require_size(int cols, int rows) {
  required_cols = cols;
  required_rows = rows;
}

void screen_required_size(int *cols, int *rows) {
  *cols = required_cols;
  *rows = required_rows;
}

namespace {

// newt's own state: set between newtInit and newtFinished. innewt stays 1
// after the screen is closed, so closing twice is guarded here.
bool screen_is_open = false;

// The controlling terminal that newt draws on.
int tty_fd = -1;

// The installer's standard error while the screen is open points into the
// log, so that the commands' error output cannot draw over the screen; the
// original is kept here.
int saved_stderr = -1;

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
  // On a smaller terminal the windows would run off its edges, buttons with
  // them. A terminal that does not know its size is left to the terminal
  // library, as before.
  struct winsize ws;
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0 &&
      (ws.ws_col < required_cols || ws.ws_row < required_rows)) {
    close(fd);
    *why = strfmt("the terminal is %dx%d, smaller than the %dx%d that the screens need", ws.ws_col,
                  ws.ws_row, required_cols, required_rows);
    return false;
  }
  // Asked once: newt would end the process itself on a terminal it cannot
  // drive, where this only answers.
  int caps = quirk_terminal_check(term);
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

[[noreturn]] void kit_error(int code, const char *message) { Error(code, "%s", message); }

}  // namespace

int screen_open(void) {
  // From here on the lower layers end the run and ask to cancel through the
  // kit, whether the full screen opens or not.
  set_leave_hooks({kit_error, insExit, Cancel, screen_is_up, CancelNoted});
  log_prepare_signal_safe();
  std::string why;
  if (!terminal_usable(&why)) {
    write_log("The full screen cannot be opened: %s. The run goes on in text mode.\n",
              why.c_str());
    // A signal still leaves its record and its exit code.
    signals_set_exit_handlers();
    text_mode_start();
    return -1;
  }
  setup_console_level();
  console_prepare_signal_safe();
  signals_save_terminal(tty_fd);
  signals_set_exit_handlers();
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
  signals_set_exit_handlers();
  signals_screen_taken();
  newtCls();
  stderr_to_log();
  screen_is_open = true;
  innewt = 1;
  return 0;
}

void screen_close(void) {
  if (screen_is_open) {
    signals_clear_stop_handlers();
    newtFinished();
    signals_screen_released();
    close(tty_fd);
    tty_fd = -1;
    screen_is_open = false;
    stderr_back();  // does nothing when standard error was never moved
  }
  restore_console_level();
  console_forget_signal_safe();
}

int screen_is_up(void) { return screen_is_open ? 1 : 0; }

namespace {
std::string header_drawn;
}

void screen_draw_root(void) {
  newtCls();
  newtDrawRootText(0, 0, header_drawn.c_str());
  newtRedrawHelpLine();
}

void addNewtHeader(const char *text) {
  header_drawn = text != nullptr ? text : "";
  // Drawn again (in other words: the start's header is the original's until
  // the package passed its check), the old header and help line go first.
  // No window is open then: the screen is cleared.
  static bool drawn = false;
  if (drawn) {
    newtPopHelpLine();
    newtCls();
  }
  drawn = true;
  // What Escape does stands beside Tab and Space: on every screen it backs
  // out, never consents.
  std::string help = _("  <Tab> to switch between elements  |  <Space> to select");
  help += _("  |  <Esc> to cancel");
  newtPushHelpLine(help.c_str());
  newtDrawRootText(0, 0, header_drawn.c_str());
}

void screen_redraw_if_pending(void) {
  // After a stop the terminal's screen holds nothing of ours: everything is
  // written out again from the screen's own copy.
  if (signals_take_redraw()) quirk_redraw_all();
}
