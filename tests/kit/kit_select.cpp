// Kit driver entries for the selection screens, the status window and the
// run's action routines.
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
