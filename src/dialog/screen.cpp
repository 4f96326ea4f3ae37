// Screen lifecycle and base dialog: the full screen's flag, the kernel
// console level that is lowered while the screen is open, the header and
// help line, the one exit routine, the fatal-error and cancel dialogs and the
// generic dialog on which most of the kit's dialogs are built.
#include <cstdio>
#include <cstdlib>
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
  setup_console_level();
  int rc = newtInit();
  newtCls();
  screen_is_open = true;
  innewt = 1;
  return rc < 0 ? rc : 0;
}

void screen_close(void) {
  if (screen_is_open) {
    newtFinished();
    screen_is_open = false;
  }
  restore_console_level();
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

namespace {

newtComponent reflowed_box(const char *text) {
  int w = 0, h = 0;
  char *broken = kit_reflow(text, 60, 5, 5, &w, &h);
  newtComponent box = newtTextbox(-1, -1, w, h, NEWT_FLAG_WRAP);
  newtTextboxSetText(box, broken);
  free(broken);
  return box;
}

}  // namespace

int baseDialog(const char *title, const char *text, const char *text2, newtComponent extra,
               const char *button1, const char *button2, int focusSecond) {
  newtComponent box1 = text != nullptr ? reflowed_box(text) : nullptr;
  newtComponent box2 = text2 != nullptr ? reflowed_box(text2) : nullptr;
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

  window.wrap(grid, title);
  newtGridAddComponentsToForm(grid, form.get(), 1);
  newtGridFree(grid, 1);

  newtFormSetCurrent(form.get(), focusSecond != 0 && b2 != nullptr ? b2 : b1);
  newtComponent end = kit_run(form.get());
  return end != nullptr && end == b2 ? 1 : 0;
}

// ---- Owners and form helpers ----------------------------------------------

void WindowOwner::wrap(newtGrid grid, const char *title) {
  newtGridWrappedWindow(grid, const_cast<char *>(title));
  open_ = true;
}

void WindowOwner::centred(int width, int height, const char *title) {
  newtCenteredWindow(width, height, title);
  open_ = true;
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
