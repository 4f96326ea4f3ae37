// The kit's dialog owner and form helpers: a dialog's window and form as one
// owner, placing a grid in a window, a text box sized to its text, and the
// form runner that keeps the screen's stop and redraw working while a form
// waits for a key.
#include <cstdlib>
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

newtComponent kit_textbox(const char *text, int width, int maxRows, int extraRows) {
  int w = 0, h = 0;
  // Up to 5 columns wider where the screen has them: a window is the text
  // and 4 columns of frame and margin, and one that the screen cannot hold
  // would lose its edges and its buttons. From 69 columns on this is the
  // layout's own 5.
  int cols = 0, rows = 0;
  newtGetScreenSize(&cols, &rows);
  int flexUp = cols - 4 - width;
  if (cols <= 0 || flexUp > 5) flexUp = 5;
  if (flexUp < 0) flexUp = 0;
  char *broken = kit_reflow(text, width, 5, flexUp, &w, &h);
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

newtComponent kit_run(newtComponent form) {
  struct newtExitStruct es;
  // A continue after a stop wakes the form through this pipe to redraw.
  if (signals_redraw_fd() >= 0) quirk_watch_fd(form, signals_redraw_fd());
  for (;;) {
    screen_redraw_if_pending();
    kit_fit_screen();
    newtFormRun(form, &es);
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
