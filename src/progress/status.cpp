// The status window: a small centred window with one formatted message that
// stays on the screen while work goes on elsewhere. It reads no keys and
// keeps no state; the window on newt's stack is its only trace, removed by
// winStatusStop. Without the full screen the message is a line of text that
// winStatusStop ends with "... Done". The prerequisite spinner draws it from the runner's
// progress thread while the main thread leaves the screen alone.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dialog.h"
#include "progress.h"

void winStatus(int width, int height, const char *title, const char *format, ...) {
  // Formatted in full, whatever its length.
  va_list ap;
  va_start(ap, format);
  std::string message = vstrfmt(format, ap);
  va_end(ap);

  if (innewt == 1) {
    screen_redraw_if_pending();
    newtCenteredWindow(width, height, title);
    newtComponent box = newtTextbox(1, 1, width - 2, height - 2, NEWT_FLAG_WRAP);
    newtTextboxSetText(box, message.c_str());
    FormOwner form(newtForm(nullptr, nullptr, 0));
    newtFormAddComponent(form.get(), box);
    newtDrawForm(form.get());
    newtRefresh();
  } else {
    // The line stays open for winStatusStop's word: "... " between them.
    text_write(stdout, message + "...");
    fflush(stdout);
  }
}

void winStatusStop(void) {
  if (innewt == 1) {
    newtPopWindow();
  } else {
    // On the status line after a blank, or at the start of the next row
    // when it does not fit there.
    text_write(stdout, std::string(" ") + _("Done\n"));
    fflush(stdout);
  }
}
