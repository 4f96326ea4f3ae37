// Package problems met while installing the server product: the list of
// dependency conflicts read from a report, with the choice to skip the
// problem, try again or abort, and the list of packages missing from the
// installation media, which only offers to exit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dialog.h"

namespace {

const char *const kConflictText =
    N_("Installing Ternwell Containers on your system will cause dependency conflicts listed "
       "below. This happens when installing Ternwell Containers on unsupported Linux "
       "distribution.");

}  // namespace

int depDialog(FILE *stream, int *retry) {
  // Laid out first: in text mode this is what writes the report out. The
  // run never shows this dialog: without the full screen it answers 0 (skip)
  // and asks nobody.
  newtComponent report = layoutTextFromFile(stream);
  if (innewt == 0) return 0;

  int w = 0, h = 0;
  char *broken = kit_reflow(_(kConflictText), dialog_width, 5, 5, &w, &h);
  newtComponent explanation = newtTextbox(-1, -1, w, h, NEWT_FLAG_WRAP);
  newtTextboxSetText(explanation, broken);
  free(broken);

  newtComponent skip = nullptr, again = nullptr, abortButton = nullptr;
  newtGrid bar = newtButtonBar(const_cast<char *>(_("Skip  ")), &skip,
                               const_cast<char *>(_("Try again")), &again,
                               const_cast<char *>(_("Abort")), &abortButton, nullptr);

  newtGrid grid = newtCreateGrid(1, 3);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, explanation, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  if (report != nullptr)
    newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, report, 0, 1, 0, 0, 0, 0);
  newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID, bar, 0, 1, 0, 0, 0, NEWT_GRID_FLAG_GROWX);
  KitDialog dialog(grid, _("Dependency conflict"));

  newtFormSetCurrent(dialog.form(), abortButton);
  // Escape is Abort: it never skips the conflict to go on.
  newtComponent end = dialog.run(abortButton);
  if (end == again) *retry = 1;
  return end == abortButton ? 1 : 0;
}

int missedPackages(const char **packages) {
  if (innewt == 0) {
    for (int i = 0; packages[i] != nullptr; ++i)
      fprintf(stderr, "missedPackages[%d]:%s\n", i, packages[i]);
    return 0;
  }
  // Up to six names fit; a longer list scrolls.
  constexpr int kMaxRows = 6;
  int n = 0;
  while (packages[n] != nullptr) ++n;
  newtComponent list = n <= kMaxRows ? newtListbox(-1, -1, n, 0)
                                     : newtListbox(-1, -1, kMaxRows, NEWT_FLAG_SCROLL);
  for (int i = 0; i < n; ++i)
    newtListboxAppendEntry(list, packages[i], reinterpret_cast<void *>(static_cast<intptr_t>(i)));
  return baseDialog(_("Error"),
                    _("The packages listed below are required for Ternwell Containers "
                      "installation but are omitted from your installation media. Please ensure "
                      "that you have received your installation packages from Corvane and "
                      "restart installation."),
                    nullptr, list, _("Exit"), nullptr, 0);
}
