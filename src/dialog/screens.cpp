// Message, choice and finish screens: a text in a box with one button, a
// title and text over a row of two or three buttons that answer go on, retry,
// skip or cancel, and the closing screen of a run with Exit and Reboot.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "buttons.h"
#include "dialog.h"

namespace {

// A screen's text on standard output, without the full screen and without
// a question: as the text mode writes it, with a line break.
void print_text(const char *text) {
  text_write(stdout, std::string(text != nullptr ? text : "") + "\n");
}

int message_dialog(const char *text, const char *button, const char *title, bool narrow) {
  if (innewt == 0) return printf("%s\n", text);
  // The short form reflows a short text at its own length and is one row
  // higher.
  int width = dialog_width;
  if (narrow && static_cast<int>(strlen(text)) < width) width = static_cast<int>(strlen(text));
  // baseDialog puts the box one row below the window's top and its button
  // one row below the box.
  newtComponent box = kit_textbox(text, width, 6, narrow ? 1 : 0, 1 + 1 + kit_button_rows);
  return baseDialog(title != nullptr ? title : _("Message"), nullptr, nullptr, box, button,
                    nullptr, 0);
}

// The text over the button row, in a window titled title.
KitDialog text_over_buttons(const char *title, const char *text, newtComponent checkbox,
                            newtGrid buttons, int reflowWidth) {
  std::string t = bounded_text(title);
  std::string x = bounded_text(text);
  // The button row one row below the text, the window's bottom one row
  // into the buttons' shadow.
  int rowWidth = 0, rowRows = 0, checkWidth = 0, checkRows = 0;
  newtGridGetSize(buttons, &rowWidth, &rowRows);
  if (checkbox != nullptr) newtComponentGetSize(checkbox, &checkWidth, &checkRows);
  newtComponent box = kit_fitted_textbox(x.c_str(), reflowWidth, 0, 0, 0, 0,
                                         checkRows + 1 + rowRows - 1);
  newtGrid grid = newtCreateGrid(1, checkbox != nullptr ? 3 : 2);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, box, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  int row = 1;
  if (checkbox != nullptr)
    newtGridSetField(grid, 0, row++, NEWT_GRID_COMPONENT, checkbox, 0, 0, 0, 0, NEWT_ANCHOR_LEFT,
                     0);
  // A text laid out wider than its width (to fit a short screen) keeps the
  // row's buttons together at its right-hand end.
  int boxWidth = 0, boxRows = 0;
  newtComponentGetSize(box, &boxWidth, &boxRows);
  bool wider = boxWidth > reflowWidth;
  newtGridSetField(grid, 0, row, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, -1,
                   wider ? NEWT_ANCHOR_RIGHT : 0, wider ? 0 : NEWT_GRID_FLAG_GROWX);
  return KitDialog(grid, t.c_str());
}

KitDialog choice_dialog(const char *title, const char *text, newtGrid buttons) {
  return text_over_buttons(title, text, nullptr, buttons, dialog_width - 2);
}

// Runs a choice form until it ends other than on cancel, or on a cancel
// that is (when confirm is 1) confirmed: 1 to go on, 0 for cancel. Escape
// is the screen's Cancel, question included.
int run_choice(newtComponent form, newtComponent cancel, int confirm) {
  for (;;) {
    if (kit_run_declining(form, cancel) != cancel) return 1;
    if (confirm != 1) return 0;
    if (Cancel() == 1) return 0;
  }
}

newtGrid finishButtons(int width, newtComponent *reboot, newtComponent *exitButton,
                       int offerReboot) {
  const char *exitLabel = _(" Exit ");
  const char *rebootLabel = _("Reboot");
  newtGrid grid = newtCreateGrid(offerReboot != 0 ? 2 : 1, 1);
  *exitButton = newtButton(-1, -1, exitLabel);
  *reboot = offerReboot != 0 ? newtButton(-1, -1, rebootLabel) : nullptr;
  int pad = width - static_cast<int>(strlen(exitLabel)) - 12;
  if (offerReboot != 0) pad -= static_cast<int>(strlen(rebootLabel));
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, *exitButton, pad, 0, 0, 0, NEWT_ANCHOR_RIGHT,
                   0);
  if (offerReboot != 0)
    newtGridSetField(grid, 1, 0, NEWT_GRID_COMPONENT, *reboot, 0, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
  return grid;
}

int run_finish(newtComponent form, newtComponent reboot, newtComponent exitButton, int offerReboot,
               int rebootFocused) {
  bool focusReboot = offerReboot != 0 && reboot != nullptr && rebootFocused != 0;
  newtFormSetCurrent(form, focusReboot ? reboot : exitButton);
  newtComponent end = kit_run(form);
  return offerReboot != 0 && reboot != nullptr && end == reboot ? 1 : 0;
}

// A choice screen in text mode: Next (or Retry) and Cancel, the focused one
// the default, a confirmed Cancel when confirm is 1; 1 to go on, 0 for cancel.
int text_choice(const char *title, const char *text, const char *goLabel, bool goFocused,
                int confirm) {
  const char *choices[] = {goLabel, _("Cancel")};
  for (;;) {
    int r = text_ask(title, text, choices, 2, goFocused ? 0 : 1, 1);
    if (r == 0) return 1;
    if (confirm != 1) return 0;
    if (text_cancel() == 1) return 0;
  }
}

// The finish screens in text mode: " Exit " and, when offered, "Reboot";
// 1 for Reboot.
int text_finish(const char *title, const char *text, int offerReboot, int rebootFocused) {
  if (offerReboot == 0) {
    if (text != nullptr) print_text(text);
    return 0;
  }
  const char *choices[] = {_(" Exit "), _("Reboot")};
  return text_ask(title, text, choices, 2, rebootFocused != 0 ? 1 : 0, 0) == 1 ? 1 : 0;
}

}  // namespace

int show_message(const char *text, const char *button) {
  return message_dialog(text, button, nullptr, false);
}

int show_message2(const char *text, const char *button, const char *title) {
  return message_dialog(text, button, title, false);
}

int show_strmessage(const char *text, const char *button) {
  return message_dialog(text, button, nullptr, true);
}

int scrChoise(const char *title, const char *text, int confirm, int echo) {
  if (innewt == 0) {
    if (text_interactive != 0)
      return text_choice(bounded_text(title).c_str(), bounded_text(text).c_str(), _("Next >"), confirm == 1,
                         confirm);
    if (echo != 0) print_text(text);
    return 1;
  }
  newtComponent next, cancel;
  newtGrid row = installButtons(dialog_width, &next, &cancel);
  KitDialog dialog = choice_dialog(title, text, row);
  newtFormSetCurrent(dialog.form(), confirm == 1 ? next : cancel);
  return run_choice(dialog.form(), cancel, confirm);
}

int scrChoiseRetry(const char *title, const char *text, int confirm) {
  if (innewt == 0) {
    if (text_interactive != 0)
      return text_choice(bounded_text(title).c_str(), bounded_text(text).c_str(), _("Retry"), true, confirm);
    return 1;
  }
  newtComponent retry, cancel;
  newtGrid row = installButtonsWithTxt(dialog_width, &retry, &cancel, _("Retry"), _("Cancel"));
  KitDialog dialog = choice_dialog(title, text, row);
  newtFormSetCurrent(dialog.form(), retry);
  return run_choice(dialog.form(), cancel, confirm);
}

int scrChoiseNextSkipCancel(const char *title, const char *text, int /*n: no effect*/) {
  // The run never shows this screen: without the full screen it answers
  // Skip, and asks nobody.
  if (innewt == 0) return 1;
  newtComponent next, skip, cancel;
  newtGrid row = nextSkipCancelButtons(dialog_width, &next, &skip, &cancel, _("Next"), _("Skip"),
                                       _("Cancel"));
  KitDialog dialog = choice_dialog(title, text, row);
  newtFormSetCurrent(dialog.form(), next);
  // Escape is Cancel, never Next.
  newtComponent end = dialog.run(cancel);
  if (end == cancel) return 0;
  if (end == skip) return 1;
  return 2;
}

int scrFinished(const char *title, const char *text, int offerReboot, int rebootFocused) {
  if (innewt == 0) {
    if (text_interactive != 0)
      return text_finish(bounded_text(title).c_str(), bounded_text(text).c_str(), offerReboot, rebootFocused);
    print_text(text);
    return 0;
  }
  newtComponent reboot, exitButton;
  newtGrid row = finishButtons(dialog_width, &reboot, &exitButton, offerReboot);
  KitDialog dialog = text_over_buttons(title, text, nullptr, row, dialog_width - 2);
  return run_finish(dialog.form(), reboot, exitButton, offerReboot, rebootFocused);
}

int scrFinishedWithCheckBox(const char *title, const char *text, const char *label, int *ticked,
                            int offerReboot, int rebootFocused) {
  char state = *ticked != 0 ? '*' : ' ';
  // The run never shows this screen: without the full screen it prints its
  // text and answers Exit, the check box as it was, and asks nobody.
  if (innewt == 0) {
    text_write(stdout, bounded_text(text) + "\n");
    return 0;
  }
  newtComponent reboot, exitButton;
  newtGrid row = finishButtons(dialog_width, &reboot, &exitButton, offerReboot);
  newtComponent box = newtCheckbox(-1, -1, label, state, nullptr, &state);
  KitDialog dialog = text_over_buttons(title, text, box, row, dialog_width - 2);
  int result = run_finish(dialog.form(), reboot, exitButton, offerReboot, rebootFocused);
  *ticked = state == '*' ? 1 : 0;
  return result;
}
