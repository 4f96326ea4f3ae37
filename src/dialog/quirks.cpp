// The workarounds for newt's and S-Lang's quirks (quirks.h says what each
// works around), and the kit's form and reflow helpers, which exist for the
// same reason: Escape ends a form only in Debian's newt, and newt takes
// non-const texts that it never changes.
#include "quirks.h"

#include <slang.h>

#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "dialog.h"
#include "signals.h"

int quirk_terminal_check(const char *term) { return SLtt_initialize(const_cast<char *>(term)); }

void quirk_watch_fd(newtComponent form, int fd) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler newt_keeps_it;
#endif
  newtFormWatchFd(form, fd, NEWT_FD_READ);
}

namespace {
int scrolling_boxes = 0;
void scrolling_box_gone(newtComponent, void *) { --scrolling_boxes; }
}  // namespace

void quirk_scrolling_textbox(newtComponent box) {
  ++scrolling_boxes;
  newtComponentAddDestroyCallback(box, scrolling_box_gone, nullptr);
}

void quirk_form_run(newtComponent form, struct newtExitStruct *es) {
#if defined(__SANITIZE_ADDRESS__)
  if (scrolling_boxes > 0) {
    __lsan::ScopedDisabler newt_keeps_it;
    newtFormRun(form, es);
    return;
  }
#endif
  newtFormRun(form, es);
}

void quirk_after_form_run(void) {
  if (screen_is_up() != 0) signals_set_stop_handlers();
}

void quirk_redraw_all(void) {
  SLsmg_suspend_smg();
  SLsmg_resume_smg();
  newtRefresh();
}

newtComponent quirk_blank(int width, int colorset) {
  newtComponent label = newtLabel(0, 0, std::string(static_cast<size_t>(width), ' ').c_str());
  newtLabelSetColors(label, colorset);
  return label;
}

newtComponent quirk_filler(int width, int height, int colorset) {
  newtComponent filler = newtForm(nullptr, nullptr, 0);
  newtFormSetWidth(filler, width);
  newtFormSetHeight(filler, height);
  newtFormSetBackground(filler, colorset);
  newtFormAddComponent(filler, quirk_blank(width, colorset));
  newtComponentTakesFocus(filler, 0);
  return filler;
}

newtComponent kit_form(void) {
  newtComponent form = newtForm(nullptr, nullptr, 0);
  newtFormAddHotKey(form, NEWT_KEY_ESCAPE);
  return form;
}

char *kit_reflow(const char *text, int width, int flexDown, int flexUp, int *w, int *h) {
  return newtReflowText(const_cast<char *>(text), width, flexDown, flexUp, w, h);
}
