// How the lower layers end the run with an error, end it after a cancel, ask
// the user whether to cancel, or learn whether the full screen is open,
// without knowing the screen: the dialog kit
// puts its own routines in (the error dialog, the cancel question, the exit
// that closes the screen) when it opens the full screen. Until then, and in
// a program without the kit, an error is logged and written to standard
// error, an exit is logged, no cancel is confirmed and no screen is open.
#ifndef CVN_LEAVE_H
#define CVN_LEAVE_H

#include "common.h"

// The first two do not return.
struct LeaveHooks {
  void (*error)(int code, const char *message);  // logs, shows, exits
  void (*exit)(int code);                        // logs and exits
  int (*cancel)(void);     // 1 when the user confirms the cancel
  int (*screen_up)(void);  // 1 while the full screen is open
  // The cancel question with a line added below it; may be null (then the
  // plain question is asked).
  int (*cancel_noted)(const char *note) = nullptr;
};

void set_leave_hooks(const LeaveHooks &hooks);
LeaveHooks leave_hooks(void);

[[noreturn]] void leave_with_error(int code, const char *format, ...) CVN_PRINTF(2, 3);
[[noreturn]] void leave_run(int code);
int confirm_cancel(void);
int confirm_cancel_noted(const char *note);
int full_screen_up(void);

#endif
