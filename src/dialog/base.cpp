// The one exit routine, the fatal-error and cancel dialogs, and the generic
// dialog on which most of the kit's dialogs are built: one or two texts, an
// optional component between them, and a row of one or two buttons.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dialog.h"
#include "process.h"

// Shows the kit's basic dialogs and ends the program. Error logs its message, presents it on the
// full screen or on stderr, and then leaves through insExit, which closes an open screen before it
// logs the code and exits. Cancel only asks and leaves acting on the answer to its caller. The
// dialogs share base_dialog, whose result is 1 for the second button and 0 otherwise.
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
    text_write(stderr, message + "\n");
  }
  insExit(code);
}

int Cancel(void) {
  // Focus starts on the second button, " No ".
  int r = baseDialog(_("Warning"), _("      Are you sure you want to cancel?"), nullptr, nullptr,
                     _(" Yes "), _(" No "), 1);
  // Turns the button index into a yes/no answer: " Yes " is button 0 and gives 1.
  return r == 0 ? 1 : 0;
}

int CancelNoted(const char *note) {
  int r = baseDialog(_("Warning"), _("      Are you sure you want to cancel?"), note, nullptr,
                     _(" Yes "), _(" No "), 1);
  return r == 0 ? 1 : 0;
}

namespace {

int base_dialog(const char *title, const char *text, const char *text2, newtComponent extra,
                const char *button1, const char *button2, int focusSecond, bool escapeIsSecond) {
  newtComponent b1 = nullptr, b2 = nullptr;
  newtGrid bar = button2 != nullptr
                     ? newtButtonBar(const_cast<char *>(button1), &b1, const_cast<char *>(button2),
                                     &b2, nullptr)
                     : newtButtonBar(const_cast<char *>(button1), &b1, nullptr);
  // The texts share what the screen leaves beside the rest of the window:
  // the first takes what the second, at its own height or at most half of
  // that, does not.
  int barWidth = 0, barRows = 0, extraWidth = 0, extraRows = 0;
  newtGridGetSize(bar, &barWidth, &barRows);
  if (extra != nullptr) newtComponentGetSize(extra, &extraWidth, &extraRows);
  int others = 1 + barRows + (extra != nullptr ? 1 + extraRows : 0);
  int second = 0;
  if (text2 != nullptr) {
    int w = 0, h = 0;
    free(kit_reflow(text2, dialog_width, 5, 5, &w, &h));
    second = 1 + std::min(h, kit_text_rows(others) / 2);
  }
  newtComponent box1 =
      text != nullptr ? kit_textbox(text, dialog_width, 0, 0, others + second) : nullptr;
  if (box1 != nullptr) {
    int w = 0, h = 0;
    newtComponentGetSize(box1, &w, &h);
    others += h;
  }
  newtComponent box2 =
      text2 != nullptr ? kit_textbox(text2, dialog_width, 0, 0, others + 1) : nullptr;

  newtGrid grid = newtCreateGrid(1, 4);
  if (box1 != nullptr)
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, box1, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  if (extra != nullptr)
    newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, extra, 0, 1, 0, 0, 0, 0);
  if (box2 != nullptr)
    newtGridSetField(grid, 0, 2, NEWT_GRID_COMPONENT, box2, 0, 1, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 0, 3, NEWT_GRID_SUBGRID, bar, 0, 1, 0, 0, 0, NEWT_GRID_FLAG_GROWX);

  KitDialog dialog(grid, title);

  newtFormSetCurrent(dialog.form(), focusSecond != 0 && b2 != nullptr ? b2 : b1);
  newtComponent end = escapeIsSecond ? dialog.run(b2) : dialog.run();
  return end != nullptr && end == b2 ? 1 : 0;
}

}  // namespace

int baseDialog(const char *title, const char *text, const char *text2, newtComponent extra,
               const char *button1, const char *button2, int focusSecond) {
  return base_dialog(title, text, text2, extra, button1, button2, focusSecond, false);
}

int base_dialog_declining(const char *title, const char *text, const char *text2,
                          newtComponent extra, const char *button1, const char *button2,
                          int focusSecond) {
  // Without a second button there is nothing for Escape to select, so the plain behaviour is used.
  return base_dialog(title, text, text2, extra, button1, button2, focusSecond, button2 != nullptr);
}
