// A new size of the terminal while the full screen is open. newt repaints at
// the old size and places nothing again, so a smaller terminal would cut the
// windows and hide their buttons. Here the terminal library takes the new
// size, the root screen is drawn again and every open dialog is placed in
// the middle of it as newt would place it now, with its form drawn; on a
// terminal smaller than the run's screens (or than a dialog open on it) a
// notice says how large it must be, until it is, and keys typed meanwhile
// are dropped so that none presses a button nobody could see. Between two
// frames of a status window only the root screen is drawn again.
#include <poll.h>
#include <slang.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialog.h"
#include "process.h"
#include "signals.h"

namespace {

// The terminal's size as its driver has it, or false when it cannot tell.
bool terminal_size(int *cols, int *rows) {
  struct winsize ws;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
  *cols = ws.ws_col;
  *rows = ws.ws_row;
  return true;
}

// The size that the run's screens and every open dialog need.
void needed_size(int *cols, int *rows) {
  screen_required_size(cols, rows);
  for (const KitDialog *d : KitDialog::open_dialogs()) {
    int w = 0, h = 0;
    d->outer_size(&w, &h);
    // The header row stays above the window, the help line below it.
    if (w > *cols) *cols = w;
    if (h + 2 > *rows) *rows = h + 2;
  }
}

// The terminal library at the terminal's size, its screen cleared.
void take_size(void) {
  SLtt_get_screen_size();
  SLsmg_reinit_smg();
}

void show_too_small(int cols, int rows, int needCols, int needRows) {
  screen_draw_root();
  std::string text = textfmt(_("The terminal is %dx%d, too small for this screen. Please make it "
                               "at least %dx%d."),
                             cols, rows, needCols, needRows);
  int width = cols > 4 ? cols - 2 : cols;
  int w = 0, h = 0;
  char *broken = kit_reflow(text.c_str(), width, 0, 0, &w, &h);
  int top = (rows - h) / 2;
  int row = 0;
  for (char *line = strtok(broken, "\n"); line != nullptr; line = strtok(nullptr, "\n"), ++row) {
    int left = (cols - static_cast<int>(strlen(line))) / 2;
    newtDrawRootText(left > 0 ? left : 0, top + row > 0 ? top + row : 0, line);
  }
  free(broken);
  newtRefresh();
}

// Waits for the next change of size (or a continue after a stop, which
// wants the notice drawn again); the size is asked now and then as well.
void wait_for_change(int cols, int rows) {
  for (;;) {
    struct pollfd p = {signals_redraw_fd(), POLLIN, 0};
    int n = poll(&p, p.fd >= 0 ? 1 : 0, 500);
    if (n < 0 && errno != EINTR) return;
    bool resized = signals_take_resize();
    if (signals_take_redraw()) return;
    int c = 0, r = 0;
    if (resized || (terminal_size(&c, &r) && (c != cols || r != rows))) return;
  }
}

}  // namespace

void kit_fit_screen(void) {
  bool resized = signals_take_resize();
  int cols = 0, rows = 0, was_cols = 0, was_rows = 0;
  newtGetScreenSize(&was_cols, &was_rows);
  // A change that came while nothing could draw (a status window's time)
  // is found by asking.
  if (!resized && !(terminal_size(&cols, &rows) && (cols != was_cols || rows != was_rows))) return;

  bool noticed = false;
  for (;;) {
    take_size();
    newtGetScreenSize(&cols, &rows);
    int needCols = 0, needRows = 0;
    needed_size(&needCols, &needRows);
    if (cols >= needCols && rows >= needRows) break;
    if (!noticed) write_log("The terminal is %dx%d, smaller than the %dx%d that the screen needs.\n",
                            cols, rows, needCols, needRows);
    noticed = true;
    show_too_small(cols, rows, needCols, needRows);
    wait_for_change(cols, rows);
  }
  if (noticed) {
    // What was typed while the buttons could not be seen presses none.
    tcflush(STDIN_FILENO, TCIFLUSH);
    SLang_flush_input();
    write_log("The terminal is %dx%d again: the screen is drawn again.\n", cols, rows);
  }

  // Newest window first off newt's stack; then each again, lowest first.
  const std::vector<KitDialog *> &open = KitDialog::open_dialogs();
  for (size_t i = 0; i < open.size(); ++i) newtPopWindowNoRefresh();
  screen_draw_root();
  for (const KitDialog *d : open) d->reopen();
  newtRefresh();
}

void kit_take_new_size(void) {
  int cols = 0, rows = 0, was_cols = 0, was_rows = 0;
  if (!terminal_size(&cols, &rows)) return;
  newtGetScreenSize(&was_cols, &was_rows);
  if (cols == was_cols && rows == was_rows) return;
  take_size();
  screen_draw_root();
  newtRefresh();
}
