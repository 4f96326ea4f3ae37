// The kit's dialog owner and form helpers: a dialog's window and form as one
// owner, placing a grid in a window, a text box sized to its text, and the
// form runner that keeps the screen's stop and redraw working while a form
// waits for a key.
#include <cstdlib>

#include "dialog.h"
#include "quirks.h"
#include "signals.h"

KitDialog::KitDialog(newtGrid grid, const char *title) : form_(kit_form()) {
  kit_place(grid, form_, title);
}

KitDialog::KitDialog(KitDialog &&other) noexcept : form_(other.form_) { other.form_ = nullptr; }

KitDialog &KitDialog::operator=(KitDialog &&other) noexcept {
  if (this != &other) {
    close();
    form_ = other.form_;
    other.form_ = nullptr;
  }
  return *this;
}

void KitDialog::close() {
  if (form_ == nullptr) return;
  newtFormDestroy(form_);
  newtPopWindow();
  form_ = nullptr;
}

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

newtComponent kit_run(newtComponent form) {
  struct newtExitStruct es;
  // A continue after a stop wakes the form through this pipe to redraw.
  if (signals_redraw_fd() >= 0) quirk_watch_fd(form, signals_redraw_fd());
  for (;;) {
    screen_redraw_if_pending();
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
