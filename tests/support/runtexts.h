// The run's screen texts and log records that many end-to-end tests look
// for, and the keys that take a run to the prerequisites' download or, with
// a copy installed, through the removal's confirmation.
#ifndef CVN_TEST_RUNTEXTS_H
#define CVN_TEST_RUNTEXTS_H

#include <gtest/gtest.h>

#include <string>

#include "term.h"

namespace runtext {

inline const std::string kWelcome = "Welcome to Corvane Tools Installer!";
inline const std::string kConfirmInstall = "Do you want to proceed to installing?";
inline const std::string kOffer = "components automatically?";  // the download offer's last line
inline const std::string kBusy = "Another instance of package manager is already running.";
inline const std::string kSure = "Are you sure you want to cancel?";
inline const std::string kFinished = "Corvane Tools Installation Completed";
inline const std::string kInstallError = "An error occurred when installing Corvane Tools.";
inline const std::string kDownloadError = "An error occurred when downloading required components";
inline const std::string kDamaged = "The Corvane Tools package is damaged";
inline const std::string kActionMenu = "Please select action to perform:";
inline const std::string kConfirmRemove = "Do you want to proceed to removing?";

// The record that follows the start line when the screen opens on the
// sandbox's default levels.
inline const std::string kConsoleLowered =
    "Console printk levels at start: 7 4 1 7; the console level is 3 while the screen is open.\n";

// The command lines as the runner logs them, and the sample scripts' output.
inline const std::string kCheck = "./installer/pm.sh check_guest_tools 2>&1";
inline const std::string kDownload = "./installer/pm.sh download_guest_tools 2>&1";
inline const std::string kInstall = "./install --install";
inline const std::string kCheckOut = "sample pm: checking gcc, make and kernel sources\n";
inline const std::string kInstallOut =
    "sample install: installing Corvane Tools\nsample install: kernel modules built and installed\n";

// " Exit " on the finish screen, whose focus is on Reboot.
inline const std::string kExitKeys = term::kShiftTab + term::kEnter;

// Next on the welcome screen, the confirmation and the download offer.
inline testing::AssertionResult to_the_download(term::Term &t, int timeout_ms = 8000) {
  for (const std::string *wait : {&kWelcome, &kConfirmInstall, &kOffer}) {
    testing::AssertionResult shown = t.waitFor(*wait, timeout_ms);
    if (!shown) return shown;
    t.send(term::kEnter);
  }
  return testing::AssertionSuccess();
}

// Next on the welcome screen, Remove in the action menu and Yes to the
// removal's confirmation; the welcome screen may take welcome_ms to come.
inline testing::AssertionResult to_the_removal(term::Term &t, int welcome_ms = 8000) {
  testing::AssertionResult shown = t.waitFor(kWelcome, welcome_ms);
  if (!shown) return shown;
  t.send(term::kEnter);
  if (!(shown = t.waitFor(kActionMenu))) return shown;
  t.send(term::kDown);
  t.send(term::kEnter);
  if (!(shown = t.waitFor(kConfirmRemove))) return shown;
  t.send(term::kEnter);
  return testing::AssertionSuccess();
}

// Every step but the last of a table of steps (each with a wait text and
// keys): the text shown, the keys pressed, the text gone. The last step's
// screen is the caller's to check.
template <class Steps>
testing::AssertionResult through_all_but_last(term::Term &t, const Steps &steps, int timeout_ms) {
  for (size_t i = 0; i + 1 < steps.size(); ++i) {
    testing::AssertionResult shown = t.waitFor(steps[i].wait, timeout_ms);
    if (!shown) return shown << " (step " << i << ")";
    t.send(steps[i].keys);
    testing::AssertionResult gone = t.waitGone(steps[i].wait, timeout_ms);
    if (!gone) return gone << " (step " << i << ")";
  }
  return testing::AssertionSuccess();
}

}  // namespace runtext

#endif
