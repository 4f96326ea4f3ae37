// The lower layers' way out of the run, through the routines the dialog kit
// puts in; the plain ones below are what a run without the screen does.
#include "leave.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "process.h"

namespace {

[[noreturn]] void plain_exit(int code) {
  write_log("Exiting with code %d\n", code);
  exit(code);
}

[[noreturn]] void plain_error(int code, const char *message) {
  write_log("Error: %s\n", message);
  fprintf(stderr, "%s\n", message);
  plain_exit(code);
}

int plain_no(void) { return 0; }

LeaveHooks current = {plain_error, plain_exit, plain_no, plain_no};

}  // namespace

void set_leave_hooks(const LeaveHooks &hooks) { current = hooks; }
LeaveHooks leave_hooks(void) { return current; }

void leave_with_error(int code, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string message = vstrfmt(format, ap);
  va_end(ap);
  current.error(code, message.c_str());
  plain_exit(code);  // a hook that returned
}

void leave_run(int code) {
  current.exit(code);
  plain_exit(code);
}

int confirm_cancel(void) { return current.cancel(); }

int confirm_cancel_noted(const char *note) {
  return current.cancel_noted != nullptr ? current.cancel_noted(note) : current.cancel();
}

int full_screen_up(void) { return current.screen_up(); }
