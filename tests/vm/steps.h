// The steps that every virtual-machine road takes alike, whatever the
// guest's architecture or firmware: the user's at the root prompt (starting
// the unpacked installer) and on its screens (the finish screen's picture),
// and the observer's (the guest's file list kept in the guest and compared
// there, since the list is long for a serial line under the emulator).
#ifndef CVN_VM_STEPS_H
#define CVN_VM_STEPS_H

#include <gtest/gtest.h>

#include <string>

#include "machine.h"
#include "term.h"

namespace vm {

inline const std::string kInstalledText = "You have successfully completed installing";
inline const std::string kRemovedText = "You have successfully removed";
inline const std::string kUpgradedText = "You have successfully completed updating";
inline const std::string kLog = "/var/log/corvane-tools-install.log";

// A command's output without the blanks and line ends around it.
std::string trim(std::string s);

// The guest's files as "type path" lines, on the root file system, without
// what a running system changes by itself (the journal, systemd's state,
// the login records, the shell's history, the temporary directories), kept
// in the guest as /var/tmp/NAME.
void list_files(Machine &m, const std::string &name, int timeout_ms);
// The lines of listing "after" that "before" lacks (+) and those it lost (-).
std::string compare(Machine &m, const std::string &before, const std::string &after);

// At the root prompt, in the unpacked package: its installer started.
void start_installer(Machine &m);
// The guest's console levels, /proc/sys/kernel/printk, as a road keeps
// them before the installer starts.
std::string console_levels(Machine &m);
// On the finish screen: Exit, the prompt again, and the console levels, which
// the installer lowers while its screen is open, as they were before it
// started (a reboot would set them anew and hide a level left changed).
void exit_to_prompt(Machine &m, const std::string &levels_before);
// The finish screen of a successful install or removal, read off the
// picture: its text in a centred window, Reboot and Exit below it, the
// focus on Reboot.
void expect_finish_screen(Machine &m, const std::string &text);

}  // namespace vm

#endif
