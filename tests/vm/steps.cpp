// The roads' shared steps (steps.h).
#include "steps.h"

#include <cstdlib>

#include "runtexts.h"
#include "screen_check.h"

namespace vm {

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  // A string of only blanks is already empty here, so the npos that find_first_not_of returns for
  // it erases nothing.
  s.erase(0, s.find_first_not_of(" \n"));
  return s;
}

void list_files(Machine &m, const std::string &name, int timeout_ms) {
  // The listing is written under /var/tmp, which is pruned, so it never lists itself. The C locale
  // gives the byte order that comm in compare() relies on.
  Output o = m.run(
      "find / -xdev \\( -path /var/log/journal -o -path /var/lib/systemd -o -path /tmp "
      "-o -path /var/tmp \\) -prune -o -printf '%y %p\\n' | "
      "grep -v -E ' /(var/log/(wtmp|btmp|lastlog)|root/\\.bash_history)$' | LC_ALL=C sort "
      ">/var/tmp/" + name + " && wc -l </var/tmp/" + name,
      timeout_ms);
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_GT(atoi(o.out.c_str()), 1000) << "a listing of the guest's files this short: " << o.out;
}

std::string compare(Machine &m, const std::string &before, const std::string &after) {
  // comm -3 drops common lines and puts a tab before those only in the second listing. sed turns
  // that tab into "+ ", and "t" then skips the "- " rule. A file replaced by a link gives "- f /a"
  // and "+ l /a"; equal listings give an empty string.
  Output o = m.run("LC_ALL=C comm -3 /var/tmp/" + before + " /var/tmp/" + after +
                   " | sed -e 's/^\t/+ /' -e 't' -e 's/^/- /'");
  EXPECT_EQ(o.status, 0) << o.out;
  return o.out;
}

void start_installer(Machine &m) { m.type("cd /root/corvane-tools-*/ && ./installer/cvnguestinstall"); }

std::string console_levels(Machine &m) { return m.run("cat /proc/sys/kernel/printk").out; }

void exit_to_prompt(Machine &m, const std::string &levels_before) {
  m.screen().send(runtext::kExitKeys);
  // Without a prompt the function returns here, before console_levels() runs a command in the
  // guest.
  ASSERT_TRUE(m.prompt(60000));
  EXPECT_EQ(console_levels(m), levels_before)
      << "the installer left the console level changed after its exit";
}

void expect_finish_screen(Machine &m, const std::string &text) {
  term::Term &t = m.screen();
  EXPECT_TRUE(in_centred_window(t, text));
  EXPECT_TRUE(button_below(t, text, "Reboot"));
  EXPECT_TRUE(button_below(t, text, "Exit"));
  EXPECT_TRUE(focus_on(t, "Reboot"));
}

}  // namespace vm
