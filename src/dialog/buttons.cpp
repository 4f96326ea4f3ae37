// Button rows: full buttons pushed to the right-hand end of a row of a given
// width, and bars of compact one-line buttons. Each routine hands every
// button back through its out-parameter and returns the one-row grid for the
// caller to place; the caller frees the grid and its form destroys the
// buttons.
#include "buttons.h"

#include <cstring>
#include <vector>

#include "dialog.h"

namespace {

struct Button {
  newtComponent *out;
  const char *label;
};

// Column 0 gets the padding that pushes the row to the right-hand end of a
// row of width columns: width - (the labels' byte lengths) - 12.
newtGrid right_aligned_row(int width, std::initializer_list<Button> buttons) {
  newtGrid grid = newtCreateGrid(static_cast<int>(buttons.size()), 1);
  int labels = 0;
  for (const Button &b : buttons) labels += static_cast<int>(strlen(b.label));
  int col = 0;
  for (const Button &b : buttons) {
    *b.out = newtButton(-1, -1, b.label);
    int pad = col == 0 ? width - labels - 12 : 1;
    newtGridSetField(grid, col, 0, NEWT_GRID_COMPONENT, *b.out, pad, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
    ++col;
  }
  return grid;
}

}  // namespace

newtGrid installButtons(int width, newtComponent *next, newtComponent *cancel) {
  if (next == nullptr) {
    newtGrid grid = newtCreateGrid(1, 1);
    *cancel = newtButton(-1, -1, _("Cancel"));
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, *cancel, 1, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
    return grid;
  }
  return right_aligned_row(width, {{next, _("Next >")}, {cancel, _("Cancel")}});
}

newtGrid installButtons2(int width, newtComponent *install, newtComponent *skip) {
  return right_aligned_row(width, {{install, _("Install")}, {skip, _(" Skip ")}});
}

newtGrid installButtonsWithTxt(int width, newtComponent *first, newtComponent *second,
                               const char *firstLabel, const char *secondLabel) {
  return right_aligned_row(width, {{first, firstLabel}, {second, secondLabel}});
}

newtGrid nextSkipCancelButtons(int width, newtComponent *first, newtComponent *second,
                               newtComponent *third, const char *firstLabel,
                               const char *secondLabel, const char *thirdLabel) {
  return right_aligned_row(width,
                           {{first, firstLabel}, {second, secondLabel}, {third, thirdLabel}});
}

newtGrid installButtons3(int width, newtComponent *first, const char *firstLabel,
                         newtComponent *second, const char *secondLabel) {
  return installButtonsWithTxt(width, first, second, firstLabel, secondLabel);
}

newtGrid licenseButtons(int width, newtComponent *accept, newtComponent *decline) {
  return right_aligned_row(width, {{accept, _(" Accept ")}, {decline, _(" Decline ")}});
}

newtGrid cepButtons(int width, newtComponent *agree, newtComponent *disagree) {
  return right_aligned_row(width, {{agree, _(" Agree ")}, {disagree, _(" Disagree ")}});
}

newtGrid newtCompactButtonBarv(const char *label1, newtComponent *out1, va_list args) {
  // A table of 50 entries, the closing null label taking one: 49 buttons.
  std::vector<Button> buttons;
  buttons.push_back({out1, label1});
  while (buttons.size() < 49) {
    const char *label = va_arg(args, const char *);
    if (label == nullptr) break;
    buttons.push_back({va_arg(args, newtComponent *), label});
  }
  newtGrid grid = newtCreateGrid(static_cast<int>(buttons.size()), 1);
  for (size_t i = 0; i < buttons.size(); ++i) {
    *buttons[i].out = newtCompactButton(-1, -1, buttons[i].label);
    newtGridSetField(grid, static_cast<int>(i), 0, NEWT_GRID_COMPONENT, *buttons[i].out, 1, 0, 0,
                     0, 0, 0);
  }
  return grid;
}

newtGrid newtCompactButtonBar(const char *label1, newtComponent *out1, ...) {
  va_list args;
  va_start(args, out1);
  newtGrid grid = newtCompactButtonBarv(label1, out1, args);
  va_end(args);
  return grid;
}
