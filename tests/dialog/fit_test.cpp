// A caller's text taller than the screen leaves a window: every kit screen
// that shows one stays whole between the header row and the help line, its
// focus where it opens without the long text, and the text reads whole:
// laid out wider where the screen has the columns, else scrolling, to its
// last line, with the arrow keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "casename.h"
#include "sandbox.h"
#include "term.h"
#include "textview.h"

namespace dialog_fit_test {

using term::Term;

namespace {

// A refusal of a package with many findings: lines that stay lines.
const std::string kLines =
    "The installer runs nothing of the package in /tmp/pkg:\n"
    "- /tmp/pkg/install is writable by the group staff (gid 50)\n"
    "- /tmp/pkg is writable by others\n"
    "- /tmp/pkg/installer/pm.sh belongs to uid 1000\n"
    "- /tmp/pkg/installer belongs to uid 1000\n"
    "- /tmp/pkg/pkgscripts is writable by others\n"
    "- /tmp/pkg/pkgscripts/install is held open for writing by process 1234\n"
    "- /tmp/pkg/LICENSE belongs to uid 1000\n"
    "\n"
    "The package and every directory above it must be root's and writable by root alone. Unpack "
    "the tarball afresh, as root, into a directory that only root can write.";
// One paragraph: eleven rows at the kit's 58 columns, seven at 95.
const std::string kParagraph =
    "The first sentence of a long paragraph says what was done and where. The second says what "
    "came of it and which of the steps could not be finished, and why each of them stopped where "
    "it did. The third names the files that were left as they were found, the fourth the ones "
    "that were changed, and the fifth what the user is to do now to finish the work by hand: "
    "which command to run, which key to enrol, when to reboot and what to type in the blue "
    "screen that comes then. The last sentence says where the log of it all is kept for later.";

struct Screen {
  const char *name;
  std::vector<std::string> args;  // "@" stands for the text
  std::string title, focused;     // the window's title; the button that opens focused, as drawn
  std::string toText;             // the keys from the focused button to the text
  std::string below = "";         // the text stands right above this ("": above the buttons)
};

const Screen kScreens[] = {
    {"finish", {"scrFinished", "Done", "@", "1", "1"}, "Done", "│ Reboot │", term::kTab},
    {"finish with a check box", {"scrFinishedWithCheckBox", "Done", "@", "Keep the settings", "0", "1", "1"},
     "Done", "│ Reboot │", term::kTab, "[ ] Keep the settings"},
    {"choice", {"scrChoise", "Warning", "@", "1", "0"}, "Warning", "│ Next > │", term::kShiftTab},
    {"retry", {"scrChoiseRetry", "Busy", "@", "1"}, "Busy", "│ Retry │", term::kShiftTab},
    {"error", {"Error", "1", "@"}, "Error", "│  Exit  │", term::kShiftTab},
    {"action list", {"scrSelectAction", "Pick", "@", "0", "Alpha=7", "Beta=8"}, "Pick", "", term::kShiftTab,
     "Alpha"},
};

struct Case {
  std::string name;
  const Screen *screen;
  const std::string *text;
  int cols, rows;
  bool scrolls;  // false: laid out wider, the text shows whole at once
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::vector<Case> cases() {
  std::vector<Case> out;
  for (const Screen &s : kScreens) {
    std::string n = s.name;
    out.push_back({n + ", lines at 64x20", &s, &kLines, 64, 20, true});
    out.push_back({n + ", lines at 100x20", &s, &kLines, 100, 20, true});
    out.push_back({n + ", a paragraph at 64x20", &s, &kParagraph, 64, 20, true});
    out.push_back({n + ", a paragraph at 100x20", &s, &kParagraph, 100, 20, false});
  }
  return out;
}

std::string without_blanks(const std::string &s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\n') out += c;
  return out;
}

class LongText : public testing::TestWithParam<Case> {};

TEST_P(LongText, WindowWholeAndTheTextReadToItsEnd) {
  const Case &c = GetParam();
  const Screen &s = *c.screen;
  Sandbox sb;
  std::vector<std::string> args = s.args;
  for (std::string &a : args)
    if (a == "@") a = *c.text;
  term::Options o = sb.kitRun(args);
  o.cols = c.cols;
  o.rows = c.rows;
  Term t(o);
  ASSERT_TRUE(t.waitFor("┤ " + s.title + " ├"));
  EXPECT_TRUE(t.rootRowsClear());
  EXPECT_GE(t.find("┤ " + s.title + " ├").first, 1) << t.dump();
  int titleRow = t.find("┤ " + s.title + " ├").first;
  // The focus where it opens with a short text: on its button, or (the
  // action list) on the list's highlighted entry.
  auto cursor = t.cursor();
  if (!s.focused.empty()) {
    auto at = t.find(s.focused, titleRow + 1);
    ASSERT_GE(at.first, 0) << t.dump();
    EXPECT_EQ(cursor.first, at.first) << t.dump();
    EXPECT_GT(cursor.second, at.second) << t.dump();
    EXPECT_LT(cursor.second, at.second + static_cast<int>(s.focused.size())) << t.dump();
  } else {
    EXPECT_EQ(cursor.first, t.find(s.below, titleRow + 1).first) << t.dump();
  }

  TextView view = s.below.empty() ? text_view(t, s.title, s.focused.empty() ? "Next" : s.focused)
                                  : text_view(t, s.title, s.below, 1);
  ASSERT_TRUE(view.found()) << t.dump();
  std::vector<std::string> first = view_lines(t, view);
  t.send(s.toText);
  std::vector<std::string> all = scroll_through(t, view);
  EXPECT_EQ(all.size() > first.size(), c.scrolls) << t.dump();
  EXPECT_EQ(joined_without_blanks(all), without_blanks(*c.text)) << t.dump();
  EXPECT_TRUE(t.rootRowsClear());
  // F12 ends each of them (Escape would ask whether to cancel on some).
  t.send(term::kF12);
  EXPECT_TRUE(t.waitExit().ended) << t.dump();
}

INSTANTIATE_TEST_SUITE_P(Kit, LongText, testing::ValuesIn(cases()), CaseName());

}  // namespace

}  // namespace dialog_fit_test
