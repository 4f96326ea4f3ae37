// The kit's dialog owner and form helpers: a dialog's window and form as one
// owner, placing a grid in a window, a text box sized to its text, and the
// form runner that keeps the screen's stop and redraw working while a form
// waits for a key.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "dialog.h"
#include "quirks.h"
#include "signals.h"

namespace {

std::vector<KitDialog *> &dialogs() {
  static std::vector<KitDialog *> open;
  return open;
}

void replace_open(KitDialog *from, KitDialog *to) {
  for (KitDialog *&d : dialogs())
    if (d == from) d = to;
}

}  // namespace

KitDialog::KitDialog(newtGrid grid, const char *title)
    : form_(kit_form()), grid_(grid), title_(title != nullptr ? title : "") {
  newtGridAddComponentsToForm(grid_, form_, 1);
  newtGridWrappedWindow(grid_, const_cast<char *>(title_.c_str()));
  dialogs().push_back(this);
}

KitDialog::KitDialog(KitDialog &&other) noexcept
    : form_(other.form_), grid_(other.grid_), title_(std::move(other.title_)) {
  other.form_ = nullptr;
  other.grid_ = nullptr;
  replace_open(&other, this);
}

KitDialog &KitDialog::operator=(KitDialog &&other) noexcept {
  if (this != &other) {
    close();
    form_ = other.form_;
    grid_ = other.grid_;
    title_ = std::move(other.title_);
    other.form_ = nullptr;
    other.grid_ = nullptr;
    replace_open(&other, this);
  }
  return *this;
}

void KitDialog::close() {
  if (form_ == nullptr) return;
  std::vector<KitDialog *> &open = dialogs();
  for (size_t i = 0; i < open.size(); ++i)
    if (open[i] == this) open.erase(open.begin() + static_cast<long>(i));
  newtFormDestroy(form_);
  newtPopWindow();
  newtGridFree(grid_, 1);
  form_ = nullptr;
  grid_ = nullptr;
}

void KitDialog::outer_size(int *cols, int *rows) const {
  int w = 0, h = 0;
  newtGridGetSize(grid_, &w, &h);
  // A margin of one and the frame on each side, the shadow right and below;
  // a title wider than the grid widens the window.
  int title = static_cast<int>(title_.size()) + 4;
  *cols = (w + 2 > title ? w + 2 : title) + 3;
  *rows = h + 2 + 3;
}

void KitDialog::reopen() const {
  newtGridWrappedWindow(grid_, const_cast<char *>(title_.c_str()));
  // The form keeps where its components were when it was first drawn.
  newtFormSetSize(form_);
  newtDrawForm(form_);
}

const std::vector<KitDialog *> &KitDialog::open_dialogs() { return dialogs(); }

newtComponent KitDialog::run() const { return kit_run(form_); }

newtComponent KitDialog::run(newtComponent declining) const {
  return kit_run_declining(form_, declining);
}

void kit_place(newtGrid grid, newtComponent form, const char *title) {
  newtGridAddComponentsToForm(grid, form, 1);
  newtGridWrappedWindow(grid, const_cast<char *>(title));
  newtGridFree(grid, 1);
}

namespace {
constexpr int kUnbounded = 1 << 16;
}  // namespace

int kit_text_rows(int otherRows) {
  int cols = 0, rows = 0;
  newtGetScreenSize(&cols, &rows);
  // A screen that does not know its size bounds nothing.
  if (rows <= 0) return kUnbounded;
  // newt centres a window so that its frame and shadow stay clear of the
  // header row and the help line whenever they fit between them.
  int room = rows - 2 - 2 - 1 - 2 - otherRows;
  return room > 0 ? room : 1;
}

int kit_grid_cols(void) {
  int cols = 0, rows = 0;
  newtGetScreenSize(&cols, &rows);
  if (cols <= 0) return kUnbounded;
  return cols > 5 ? cols - 2 - 2 - 1 : 1;
}

namespace {

// The display width of a reflowed text's widest line (its bytes, where the
// locale cannot tell).
int widest_line(const char *broken) {
  int widest = 0;
  for (const char *line = broken; *line != '\0';) {
    const char *end = strchr(line, '\n');
    std::string one(line, end != nullptr ? static_cast<size_t>(end - line) : strlen(line));
    int cols = static_cast<int>(one.size());
    std::wstring wide(one.size() + 1, L'\0');
    size_t n = mbstowcs(wide.data(), one.c_str(), wide.size());
    if (n != static_cast<size_t>(-1)) {
      int w = wcswidth(wide.c_str(), n);
      if (w >= 0) cols = w;
    }
    widest = std::max(widest, cols);
    if (end == nullptr) break;
    line = end + 1;
  }
  return widest;
}

// The text reflowed at exactly width, in a box as wide as its widest line.
char *reflow_narrowed(const char *text, int width, int *w, int *h) {
  char *broken = kit_reflow(text, std::max(width, 1), 0, 0, w, h);
  *w = std::max(widest_line(broken), 1);
  return broken;
}

}  // namespace

newtComponent kit_fitted_textbox(const char *text, int width, int flexDown, int flexUp,
                                 int maxRows, int extraRows, int otherRows) {
  // Never wider than a window that the screen holds whole: one that it
  // cannot would lose its edges and its buttons.
  const int widest = kit_grid_cols();
  if (width > widest) width = widest;
  if (width + flexUp > widest) flexUp = std::max(widest - width, 0);
  const int room = std::max(kit_text_rows(otherRows) - extraRows, 1);
  const int bound = maxRows > 0 ? std::min(maxRows, room) : room;
  int w = 0, h = 0;
  char *broken = kit_reflow(text, width, flexDown, flexUp, &w, &h);
  bool scroll = h > bound;
  if (h > room) {
    // Taller than the screen leaves it: as wide as the window may be
    // first, and only then scrolling, as wide as it may be beside the
    // scroll bar's two columns.
    int ww = 0, wh = 0;
    char *wide = reflow_narrowed(text, widest, &ww, &wh);
    scroll = wh > bound;
    if (scroll) {
      free(wide);
      wide = reflow_narrowed(text, widest - 2, &ww, &wh);
    }
    free(broken);
    broken = wide;
    w = ww;
    h = wh;
  } else if (scroll && w + 2 > widest) {
    // The caller's own bound: the scroll bar's two columns still on screen.
    free(broken);
    broken = reflow_narrowed(text, widest - 2, &w, &h);
  }
  if (scroll) h = bound;
  newtComponent box =
      newtTextbox(-1, -1, w, h + extraRows, NEWT_FLAG_WRAP | (scroll ? NEWT_FLAG_SCROLL : 0));
  newtTextboxSetText(box, broken);
  free(broken);
  if (scroll) quirk_scrolling_textbox(box);
  return box;
}

newtComponent kit_textbox(const char *text, int width, int maxRows, int extraRows, int otherRows) {
  return kit_fitted_textbox(text, width, 5, 5, maxRows, extraRows, otherRows);
}

newtComponent kit_run(newtComponent form) {
  struct newtExitStruct es;
  // A continue after a stop wakes the form through this pipe to redraw.
  if (signals_redraw_fd() >= 0) quirk_watch_fd(form, signals_redraw_fd());
  for (;;) {
    screen_redraw_if_pending();
    kit_fit_screen();
    quirk_form_run(form, &es);
    quirk_after_form_run();
    if (es.reason != newtExitStruct::NEWT_EXIT_FDREADY) break;
  }
  if (es.reason == newtExitStruct::NEWT_EXIT_COMPONENT) return es.u.co;
  if (es.reason == newtExitStruct::NEWT_EXIT_HOTKEY && es.u.key == NEWT_KEY_F12) return form;
  return nullptr;
}

newtComponent kit_run_declining(newtComponent form, newtComponent declining) {
  newtComponent end = kit_run(form);
  return end != nullptr ? end : declining;
}
