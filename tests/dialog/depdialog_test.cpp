// The dependency-conflict dialog and the missing-packages dialog.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "keycases.h"
#include "sandbox.h"
#include "term.h"

namespace dialog_depdialog_test {

using term::Term;

namespace {



// The report as a package tool writes it: indented, with an empty line.
const char kReport[] = "  foo-1.2 conflicts with bar-3\n\n\tbaz-2 requires qux >= 4\n";

// The start of the dialog's body text; once it shows, the test takes the dialog as drawn and looks
// for the rest.
const char kExplanation[] = "Installing Ternwell Containers on your system will cause";

}  // namespace

// Each case runs the kit afresh, since any of these keys ends the dialog. The buttons stand in the
// order Skip, Try again, Abort with the focus on Abort, so one Shift-Tab reaches Try again and two
// reach Skip.
TEST(DepDialog, AbortHasTheFocusAndEachWayOutAnswers) {
  // The kit starts *retry at 7 so that any write to it shows.
  struct Case {
    const char *what;
    std::string keys;
    // Result 1 means abort. Skip and try again both give 0, and only retry tells them apart: try
    // again sets it to 1, while skip, F12 and abort leave the 7.
    const char *result, *retry;
  } cases[] = {
      {"enter on the opening focus", term::kEnter, "1", "7"},
      {"try again", term::kShiftTab + term::kEnter, "0", "1"},
      {"skip", term::kShiftTab + term::kShiftTab + term::kEnter, "0", "7"},
      {"f12", term::kF12, "0", "7"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Sandbox sb;
    Sandbox::write(sb.dir + "/report", kReport);
    Term t(sb.kitRun({"depDialog", sb.dir + "/report", "7"}));
    ASSERT_TRUE(t.waitFor(kExplanation));
    EXPECT_TRUE(t.contains("Dependency conflict"));
    EXPECT_TRUE(t.contains("Ternwell Containers on unsupported Linux distribution."));
    // Read from its start although the stream stood at its end; the
    // indentation and the empty line are gone.
    auto first = t.find("foo-1.2 conflicts with bar-3");
    // A text that is not on the screen is found at row -1, so stop here before that row serves as
    // the base for the next check.
    ASSERT_GE(first.first, 0) << t.dump();
    // The next row and the same column show both that the empty line between the two was dropped
    // and that the tab before baz-2 was trimmed.
    EXPECT_EQ(t.find("baz-2 requires qux >= 4"), std::make_pair(first.first + 1, first.second))
        << t.dump();
    for (const char *label : {"Skip  ", "Try again", "Abort"})
      EXPECT_TRUE(t.contains("\u2502 " + std::string(label) + " \u2502")) << label;
    EXPECT_TRUE(focused_on(t, "Abort")) << t.dump();
    t.send(k.keys);
    ASSERT_EQ(t.waitExit().code, 0) << t.dump();
    EXPECT_EQ(sb.kitValue("result"), k.result);
    EXPECT_EQ(sb.kitValue("retry"), k.retry);
  }
}

TEST(DepDialog, TextModeWritesTheReportAndSkips) {
  Sandbox sb;
  Sandbox::write(sb.dir + "/report", kReport);
  Sandbox::Output o = sb.kitText({"depDialog", sb.dir + "/report", "7"});
  EXPECT_EQ(o.status, 0) << o.err;
  // The blanks before the breaks are part of the expected output: three where an empty line
  // followed in the report, one after the last line.
  EXPECT_EQ(o.out, "foo-1.2 conflicts with bar-3   \nbaz-2 requires qux >= 4 \n");
  EXPECT_EQ(sb.kitValue("result"), "0");
  EXPECT_EQ(sb.kitValue("retry"), "7");
}

TEST(MissedPackages, ListsTheNamesAndScrollsPastSix) {
  // With 9 names, pkg-0 to pkg-5 fill the six rows and pkg-6 to pkg-8 stay hidden; 3 names need
  // just three rows and no scroll bar.
  struct Case {
    int names, rows;
    bool scrollBar;
  } cases[] = {{3, 3, false}, {9, 6, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.names);
    Sandbox sb;
    std::vector<std::string> args = {"missedPackages"};
    // The search matches parts of words, so names stay at one digit: with eleven or more, pkg-1
    // would also match pkg-10.
    for (int i = 0; i < k.names; ++i) args.push_back("pkg-" + std::to_string(i));
    Term t(sb.kitRun(args));
    ASSERT_TRUE(t.waitFor("are omitted from your installation media"));
    EXPECT_TRUE(t.contains("Error"));
    EXPECT_TRUE(t.contains("\u2502 Exit \u2502"));
    auto top = t.find("pkg-0");
    ASSERT_GE(top.first, 0) << t.dump();
    for (int i = 0; i < k.names; ++i) {
      auto at = t.find("pkg-" + std::to_string(i));
      if (i < k.rows)
        EXPECT_EQ(at, std::make_pair(top.first + i, top.second)) << i << "\n" << t.dump();
      else
        EXPECT_EQ(at.first, -1) << i << "\n" << t.dump();
    }
    // The scroll bar's arrows stand at the list's first and last rows.
    bool up = t.row(top.first).find("\u2191") != std::string::npos;
    bool down = t.row(top.first + k.rows - 1).find("\u2193") != std::string::npos;
    EXPECT_EQ(up, k.scrollBar) << t.dump();
    EXPECT_EQ(down, k.scrollBar) << t.dump();
    // The row just below the list must hold no name, which bounds its height from below.
    EXPECT_TRUE(t.row(top.first + k.rows).find("pkg-") == std::string::npos);
    t.send(term::kEnter);
    ASSERT_EQ(t.waitExit().code, 0) << t.dump();
    EXPECT_EQ(sb.kitValue("result"), "0");
  }
}

// In text mode the names go to standard error with their index, standard output stays empty, and
// the result is the same 0 that the Exit button gives.
TEST(MissedPackages, TextModeListsTheNamesOnStandardError) {
  Sandbox sb;
  Sandbox::Output o = sb.kitText({"missedPackages", "gcc-12", "make"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "missedPackages[0]:gcc-12\nmissedPackages[1]:make\n");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(sb.kitValue("result"), "0");
}

}  // namespace dialog_depdialog_test
