// Kit driver entries for the selection screens, the status window and the
// run's action routines.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dialog.h"
#include "flow.h"
#include "kit.h"
#include "progress.h"

namespace {

// Items from the words LABEL=VALUE that follow the fixed arguments.
std::vector<ChoiceItem> items_from(const KitCall &call, size_t first, std::vector<std::string> &store) {
  store.clear();
  for (size_t i = first; i < call.count(); ++i) store.push_back(call.args[i]);
  std::vector<ChoiceItem> items;
  for (std::string &s : store) {
    size_t eq = s.rfind('=');
    int value = atoi(s.c_str() + eq + 1);
    s.resize(eq);
    items.push_back({s.c_str(), value});
  }
  items.push_back({nullptr, 0});
  return items;
}

}  // namespace

KIT_ROUTINE(scrSelectComponents, "TITLE LABEL DEFAULTINDEX LABEL=VALUE...") {
  std::vector<std::string> store;
  std::vector<ChoiceItem> items = items_from(call, 3, store);
  return scrSelectComponents(call.str(0), call.str(1), items.data(), call.num(2));
}

KIT_ROUTINE(scrSelectAction, "TITLE TEXT DEFAULTINDEX LABEL=VALUE...") {
  std::vector<std::string> store;
  std::vector<ChoiceItem> items = items_from(call, 3, store);
  return scrSelectAction(call.str(0), call.str(1), items.data(), call.num(2));
}

// A list part alone under a label and over the Next/Cancel row, as the
// selection screens place it, with any H (a scroll bar when the list is
// longer); the result is the ticked or current item's value, -1 for Cancel.
static int show_list(bool radios, const KitCall &call) {
  std::vector<std::string> store;
  std::vector<ChoiceItem> items = items_from(call, 3, store);
  int count = static_cast<int>(items.size()) - 1;
  const char *selected = count > 0 ? items[static_cast<size_t>(call.num(2))].label : nullptr;
  std::vector<newtComponent> handles(items.size(), nullptr);
  newtComponent *radio = handles.data();
  newtComponent listbox = newtListbox(0, 0, 2, NEWT_FLAG_RETURNEXIT);
  newtGrid list = radios ? listGrid(&radio, call.num(0), call.num(1), items.data(), selected)
                         : listBoxGrid(&listbox, call.num(0), call.num(1), items.data(), selected);
  if (radios) newtComponentDestroy(listbox);
  newtComponent next, cancel;
  newtGrid row = installButtons(dialog_width, &next, &cancel);
  newtGrid grid = newtCreateGrid(1, 3);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, newtLabel(-1, -1, "Choose:"), 0, 0, 0, 0, 0, 0);
  newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, list, 0, 0, 0, 0, 0, 0);
  newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID, row, 0, 1, 0, -1, 0, NEWT_GRID_FLAG_GROWX);
  WindowOwner window;
  FormOwner form(kit_form());
  window.wrap(grid, "List", form.get());
  if (kit_run(form.get()) == cancel) return -1;
  if (!radios) return static_cast<int>(reinterpret_cast<intptr_t>(newtListboxGetCurrent(listbox)));
  newtComponent ticked = count > 0 ? newtRadioGetCurrent(handles[0]) : nullptr;
  for (int j = 0; j < count; ++j)
    if (handles[static_cast<size_t>(j)] == ticked) return items[static_cast<size_t>(j)].value;
  return -2;
}

KIT_ROUTINE(listGrid, "H WL DEFAULTINDEX LABEL=VALUE...  (in a window titled List)") {
  return show_list(true, call);
}

KIT_ROUTINE(listBoxGrid, "H WL DEFAULTINDEX LABEL=VALUE...  (in a window titled List)") {
  return show_list(false, call);
}

KIT_ROUTINE(srcSelectInstType, "TITLE") { return srcSelectInstType(call.str(0)); }

KIT_ROUTINE(scrChoiceCd, "") { return scrChoiceCd(); }

KIT_ROUTINE(ask_xen_installation, "") {
  int migrate = -1;
  ask_xen_installation(&migrate);
  call.out("migrateVmsOnly", migrate);
  return 0;
}

KIT_ROUTINE(ask_action, "FORCEUPGRADE FORCEREMOVE") { return ask_action(call.num(0), call.num(1)); }

KIT_ROUTINE(get_installed, "") { return get_installed(); }

// Draws the window, waits for a key on the full screen (so that a test can
// read it), then takes it away.
KIT_ROUTINE(winStatus, "WIDTH HEIGHT TITLE TEXT [REPEAT]  (TEXT REPEAT times)") {
  std::string text;
  int repeat = call.count() > 4 ? call.num(4) : 1;
  for (int i = 0; i < repeat; ++i) text += call.args[3];
  winStatus(call.num(0), call.num(1), call.str(2), "%s", text.c_str());
  if (innewt != 0) newtWaitForKey();
  winStatusStop();
  return static_cast<int>(text.size());
}
