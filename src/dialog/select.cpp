// Selection screens: a short list of ChoiceItems shown as radio buttons or
// as a list box beside a scroll bar (or a blank filler), the two general
// screens built on them, and three fixed questions. They return the chosen
// item's value, -1 for Cancel.
#include <cstring>
#include <string>
#include <vector>

#include "dialog.h"
#include "process.h"
#include "quirks.h"

namespace {

int count_items(const ChoiceItem *items) {
  int n = 0;
  while (items[n].label != nullptr) ++n;
  return n;
}

// The list's labels, then Cancel: the text mode's choices.
std::vector<const char *> labels_then_cancel(const ChoiceItem *items, int count) {
  std::vector<const char *> choices;
  for (int j = 0; j < count; ++j) choices.push_back(items[j].label);
  choices.push_back(_("Cancel"));
  return choices;
}

bool same_label(const char *a, const char *b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }

// The sub-form with a scroll bar of its own when the list is longer than H,
// else a filler 2 columns wide and H rows high, side by side.
newtGrid side_by_side(newtComponent sub, newtComponent bar, int H, int colorset) {
  newtComponent right = bar != nullptr ? bar : quirk_filler(2, H, colorset);
  return newtGridHCloseStacked(NEWT_GRID_COMPONENT, sub, NEWT_GRID_COMPONENT, right,
                               NEWT_GRID_EMPTY);
}

// The sub-form's width Wl + 10 holds only while a component spans it
// (quirks.h): a blank line on the first row, added first so that the
// entries, drawn after it, cover it.
void hold_width(newtComponent sub, int Wl, int colorset) {
  if (Wl != 0) {
    newtFormAddComponent(sub, quirk_blank(Wl + 10, colorset));
    newtFormSetWidth(sub, Wl + 10);
  }
}

newtComponent list_bar(int count, int H) {
  return count > H ? newtVerticalScrollbar(-1, -1, H, NEWT_COLORSET_CHECKBOX,
                                           NEWT_COLORSET_ACTLISTBOX)
                   : nullptr;
}

// Label or text over the list part over the Next/Cancel row, in a window.
KitDialog selection_dialog(const char *title, newtComponent top, newtGrid list, newtGrid row) {
  newtGrid grid = newtCreateGrid(1, 3);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, top, 0, 0, 0, 0, 0, 0);
  newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, list, 0, 0, 0, 0, 0, 0);
  // A text laid out wider than the kit's (to fit a short screen) keeps the
  // row's buttons together at its right-hand end.
  int topWidth = 0, topRows = 0;
  newtComponentGetSize(top, &topWidth, &topRows);
  bool wider = topWidth > dialog_width - 2;
  newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID, row, 0, 1, 0, -1, wider ? NEWT_ANCHOR_RIGHT : 0,
                   wider ? 0 : NEWT_GRID_FLAG_GROWX);
  return KitDialog(grid, title);
}

}  // namespace

newtGrid listGrid(newtComponent **radios, int H, int Wl, const ChoiceItem *items,
                  const char *selectedLabel) {
  int count = count_items(items);
  newtComponent bar = list_bar(count, H);
  newtComponent sub = newtForm(bar, nullptr, 0);
  newtFormSetBackground(sub, NEWT_COLORSET_CHECKBOX);
  newtFormSetHeight(sub, H);
  hold_width(sub, Wl, NEWT_COLORSET_CHECKBOX);
  newtComponent previous = nullptr;
  for (int j = 0; j < count; ++j) {
    newtComponent radio = newtRadiobutton(0, j, items[j].label,
                                          same_label(items[j].label, selectedLabel), previous);
    (*radios)[j] = radio;
    newtFormAddComponent(sub, radio);
    previous = radio;
  }
  return side_by_side(sub, bar, H, NEWT_COLORSET_CHECKBOX);
}

namespace {

// listBoxGrid, which also hands back the sub-form that holds the list box.
newtGrid list_box_grid(newtComponent *listbox, int H, int Wl, const ChoiceItem *items,
                       const char *selectedLabel, newtComponent *form) {
  int count = count_items(items);
  newtComponent bar = list_bar(count, H);
  newtComponent sub = newtForm(bar, nullptr, 0);
  *form = sub;
  newtFormSetHeight(sub, H);
  // Neither the sub-form nor the filler has a colour set of its own here.
  hold_width(sub, Wl, NEWT_COLORSET_WINDOW);
  for (int j = 0; j < count; ++j) {
    // The value travels in the entry's data pointer.
    newtListboxAppendEntry(*listbox, items[j].label,
                           reinterpret_cast<const void *>(static_cast<intptr_t>(items[j].value)));
    if (same_label(items[j].label, selectedLabel)) newtListboxSetCurrent(*listbox, j);
  }
  newtFormAddComponent(sub, *listbox);
  return side_by_side(sub, bar, H, NEWT_COLORSET_WINDOW);
}

}  // namespace

newtGrid listBoxGrid(newtComponent *listbox, int H, int Wl, const ChoiceItem *items,
                     const char *selectedLabel) {
  newtComponent sub;
  return list_box_grid(listbox, H, Wl, items, selectedLabel, &sub);
}

int scrSelectComponents(const char *title, const char *label, const ChoiceItem *items,
                        int defaultIndex) {
  int count = count_items(items);
  int H = count + 1;
  // The run never shows this screen: without the full screen it answers 1
  // and asks nobody.
  if (innewt == 0) return 1;
  newtComponent text = newtLabel(1, 1, label);
  std::vector<newtComponent> radios(static_cast<size_t>(count) + 1, nullptr);
  newtComponent *handles = radios.data();
  newtGrid list = listGrid(&handles, H, 30, items, count > 0 ? items[defaultIndex].label : nullptr);
  newtComponent next, cancel;
  newtGrid row = installButtons(dialog_width, &next, &cancel);
  KitDialog dialog = selection_dialog(title, text, list, row);
  newtFormSetCurrent(dialog.form(), next);
  // Escape is Cancel: it never takes the ticked entry.
  if (dialog.run(cancel) == cancel) return -1;
  newtComponent ticked = count > 0 ? newtRadioGetCurrent(radios[0]) : nullptr;
  for (int j = 0; j < count; ++j)
    if (radios[static_cast<size_t>(j)] == ticked) return items[j].value;
  return defaultIndex;
}

int scrSelectAction(const char *title, const char *text, const ChoiceItem *items,
                    int defaultIndex) {
  std::string bounded = bounded_text(text);
  int count = count_items(items);
  int H = count + 1;
  if (innewt == 0) {
    if (text_interactive == 0) return 1;
    // Cancel asks for confirmation.
    std::vector<const char *> choices = labels_then_cancel(items, count);
    for (;;) {
      int r = text_ask(title, bounded.c_str(), choices.data(), count + 1,
                       count > 0 ? defaultIndex : count, count);
      if (r < count) return items[r].value;
      if (text_cancel() == 1) return -1;
    }
  }
  newtComponent listbox = newtListbox(0, 0, 2, NEWT_FLAG_RETURNEXIT);
  newtComponent sub;
  newtGrid list = list_box_grid(&listbox, H, 30, items,
                                count > 0 ? items[defaultIndex].label : nullptr, &sub);
  newtComponent next, cancel;
  newtGrid row = installButtons(dialog_width, &next, &cancel);
  // The text over the list, the button row one row below it and the
  // window's bottom one row into the buttons' shadow.
  int listWidth = 0, listRows = 0, rowWidth = 0, rowRows = 0;
  newtGridGetSize(list, &listWidth, &listRows);
  newtGridGetSize(row, &rowWidth, &rowRows);
  newtComponent box =
      kit_fitted_textbox(bounded.c_str(), dialog_width - 2, 0, 0, 0, 0, listRows + rowRows);
  KitDialog dialog = selection_dialog(title, box, list, row);
  // The list has the focus, also when a text too long for the screen
  // scrolls and would take it first.
  newtFormSetCurrent(dialog.form(), sub);
  // Escape is Cancel, with its question: it never takes the highlighted
  // entry.
  for (;;) {
    if (dialog.run(cancel) != cancel) break;
    if (Cancel() == 1) return -1;
  }
  if (newtListboxItemCount(listbox) == 0) return 0;
  return static_cast<int>(reinterpret_cast<intptr_t>(newtListboxGetCurrent(listbox)));
}

int srcSelectInstType(const char *title) {
  const ChoiceItem items[] = {{_("Express installation (use default settings)"), 1},
                              {_("Advanced installation"), 0},
                              {nullptr, 0}};
  return scrSelectComponents(title, _("Please select the installation type: "), items, 0);
}

int scrChoiceCd(void) {
  newtComponent first =
      newtRadiobutton(1, 1, _("Finish installation of additional templates  "), 1, nullptr);
  newtComponent second =
      newtRadiobutton(1, 2, _("Install additional templates from optional CD"), 0, first);
  newtComponent next = newtButton(0, 0, _(" Next "));
  newtGrid grid = newtCreateGrid(1, 3);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, first, 1, 1, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, second, 1, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 0, 2, NEWT_GRID_COMPONENT, next, 20, 1, 0, -1, NEWT_ANCHOR_LEFT, 0);
  KitDialog dialog(grid, _("Install additional templates"));
  newtFormSetCurrent(dialog.form(), next);
  dialog.run();
  return newtRadioGetCurrent(first) == first ? 2 : 0;
}

void ask_xen_installation(int *migrateVmsOnly) {
  // The run never asks this: without the full screen the answer is the
  // entire server, whatever the text mode could ask.
  if (innewt == 0) {
    *migrateVmsOnly = 0;
    return;
  }
  const ChoiceItem items[] = {{"Migrate the entire server", 1},
                              {"Migrate Xen virtual machines only", 2},
                              {nullptr, 0}};
  int r = scrSelectAction(_("Xen Virtualization Layer Detected"),
                          _("The installer has detected the Xen virtualization layer on the "
                            "server. Please choose what you want to migrate to the Corvane "
                            "server."),
                          items, 0);
  if (r <= 0) insExit(0);
  if (r == 1) {
    *migrateVmsOnly = 0;
  } else if (r == 2) {
    *migrateVmsOnly = 1;
  } else {
    write_log("internal error: action %i\n", r);
    insExit(0);
  }
}
