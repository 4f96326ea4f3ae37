// The step progress window: a centred, titled window with one progress bar
// that work reporting its progress as a number moves along. There is at
// most one at a time; its form and bar live here between the calls, so the
// three routines take no handle. The window reads no keys and every routine
// returns at once.
#include <cstdio>

#include "dialog.h"
#include "progress.h"

namespace {

// Both null while no step progress window is open.
newtComponent prepScale = nullptr;
newtComponent prepForm = nullptr;

}  // namespace

void prepStart(int64_t range, const char *title) {
  if (innewt == 0) {
    if (title != nullptr) puts(title);
    return;
  }
  // A second start would otherwise lose the open window's form and leave
  // its window on the stack for good.
  if (prepForm != nullptr) prepStop();
  // The bar's full value must be at least 1 to mean anything.
  if (range < 1) range = 1;

  newtCenteredWindow(50, 3, title);
  prepScale = newtScale(1, 1, 48, static_cast<long long>(range));
  prepForm = newtForm(nullptr, nullptr, 0);
  newtFormAddComponent(prepForm, prepScale);
  newtDrawForm(prepForm);
  newtRefresh();
}

void prepUpdate(uint64_t value) {
  if (innewt == 0 || prepScale == nullptr) return;
  newtScaleSet(prepScale, value);
  newtRefresh();
}

void prepStop(void) {
  if (innewt == 0 || prepForm == nullptr) return;
  newtFormDestroy(prepForm);
  newtPopWindow();
  prepForm = nullptr;
  prepScale = nullptr;
}
