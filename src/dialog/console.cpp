// The kernel console's printk level while the full screen is open: read at
// start, set to what the screen wants, and put back at the end, by the
// normal close and by the signal handlers alike.
#include "console.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "dialog.h"
#include "paths.h"
#include "process.h"

int console_levels[4] = {0, 0, 0, 0};

namespace {

bool read_printk(int levels[4]) {
  FILE *f = fopen(sys_path(SysPath::Printk), "r");
  if (f == nullptr) return false;
  int n = fscanf(f, "%d %d %d %d", &levels[0], &levels[1], &levels[2], &levels[3]);
  fclose(f);
  return n == 4;
}

void write_printk(const int levels[4]) {
  FILE *f = fopen(sys_path(SysPath::Printk), "w");
  if (f == nullptr) return;
  fprintf(f, "%d %d %d %d\n", levels[0], levels[1], levels[2], levels[3]);
  fclose(f);
}

// Whether the levels were read at start (0 is a valid level, so the value
// cannot tell), and whether the screen changed the console level.
bool levels_read = false;
int levels_set[4] = {0, 0, 0, 0};
bool level_set = false;

// The printk texts to write back and to set again; valid while
// console_saved is 1.
const char *printk_path = nullptr;
char printk_text[64];
size_t printk_len = 0;
char set_text[64];
size_t set_len = 0;
volatile sig_atomic_t console_saved = 0;

size_t levels_text(char *buf, size_t size, const int levels[4]) {
  int n = snprintf(buf, size, "%d %d %d %d\n", levels[0], levels[1], levels[2], levels[3]);
  return n > 0 && static_cast<size_t>(n) < size ? static_cast<size_t>(n) : 0;
}

void write_printk_text(const char *text, size_t len) {
  int fd = open(printk_path, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd >= 0) {
    signal_safe_write_all(fd, text, len);
    close(fd);
  }
}

}  // namespace

void setup_console_level(void) {
  int levels[4];
  if (!read_printk(levels)) {
    write_log("Failed to setup console printk level.\n");
    return;
  }
  for (int i = 0; i < 4; ++i) console_levels[i] = levels[i];
  levels_read = true;
  // Level 3: the console still shows the kernel's emergencies, alerts and
  // critical messages (0 to 2) over the screen, and nothing less urgent. A
  // quieter console (0, 1, 2) is raised to it, so that those are not
  // missed; the kernel's minimum console level is never gone below.
  int wanted = levels[2] > 3 ? levels[2] : 3;
  level_set = levels[0] != wanted;
  if (level_set) {
    int set[4] = {wanted, levels[1], levels[2], levels[3]};
    for (int i = 0; i < 4; ++i) levels_set[i] = set[i];
    write_printk(set);
    // Read back by hand after a SIGKILL, which no handler sees.
    write_log("Console printk levels at start: %d %d %d %d; the console level is %d while the "
              "screen is open.\n",
              levels[0], levels[1], levels[2], levels[3], wanted);
  } else {
    write_log("Console printk levels at start: %d %d %d %d; left as they are.\n", levels[0],
              levels[1], levels[2], levels[3]);
  }
}

void restore_console_level(void) {
  // Only what the screen changed is put back: levels changed by others
  // while the screen left them stay. A level of 0 found at start is put
  // back like any other.
  if (!levels_read || !level_set) return;
  write_printk(console_levels);
  level_set = false;
}

void console_prepare_signal_safe(void) {
  if (!level_set) return;
  printk_len = levels_text(printk_text, sizeof printk_text, console_levels);
  set_len = levels_text(set_text, sizeof set_text, levels_set);
  if (printk_len == 0 || set_len == 0) return;
  printk_path = sys_path(SysPath::Printk);
  console_saved = 1;
}

void console_give_back_signal_safe(void) {
  if (console_saved != 0) write_printk_text(printk_text, printk_len);
}

void console_set_again_signal_safe(void) {
  if (console_saved != 0 && set_len > 0) write_printk_text(set_text, set_len);
}

void console_forget_signal_safe(void) { console_saved = 0; }
