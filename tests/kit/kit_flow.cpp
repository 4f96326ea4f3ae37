// Kit driver entries for the run's own screens and checks.
#include <cstdlib>

#include "dialog.h"
#include "flow.h"
#include "kit.h"

KIT_ROUTINE(show_welcome_screen, "") {
  // The screen routine's outcome is not used, so result 0 says only that it returned.
  show_welcome_screen();
  return 0;
}

KIT_ROUTINE(show_finish_screen, "ACTION OFFERREBOOT REBOOTFOCUSED") {
  return show_finish_screen(call.num(0), call.num(1), call.num(2));
}

KIT_ROUTINE(show_remove_finish_screen, "REMOVESETTINGS OFFERREBOOT REBOOTFOCUSED") {
  // Passed by address, so the value reported below is the one left after the screen, not
  // necessarily the argument.
  int remove = call.num(0);
  int r = show_remove_finish_screen(&remove, call.num(1), call.num(2));
  call.out("removeSettings", remove);
  return r;
}

KIT_ROUTINE(check_root, "PROGNAME") { return check_root(call.str(0)); }

KIT_ROUTINE(getProgPath, "PATH") {
  char *p = getProgPath(call.str(0));
  call.out("path", p);
  // The caller owns the returned string; out() has already copied it.
  free(p);
  return 0;
}
