// The installer's entry point: start-up, the full screen, and the one fixed
// run from the welcome screen to the finish screen and the reboot.
#include <unistd.h>

#include "dialog.h"
#include "flow.h"
#include "paths.h"
#include "process.h"

int main(int argc, char **argv) {
  handle_arguments(argc, argv);
  startup_prepare(argv[0]);
  take_run_lock();
  // Without a usable terminal the run goes on unattended: every screen
  // takes its text fallback and its fixed answer. On a terminal smaller than
  // its screens the run asks in text mode instead.
  screen_require_size(screen_min_cols, screen_min_rows);
  if (screen_open() == 0) show_header();
  check_package();

  show_welcome_screen();
  check_restrictions();
  install_full();
  int reboot = show_finish_screen(action, 1, 1);

  if (innewt != 0) screen_close();
  if (reboot != 0) reboot_guest();
  return 0;
}
