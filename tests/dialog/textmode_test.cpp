// The text fallback of each screen of the run when the text mode asks on the
// terminal (the kit driver's --ask): the screen's choices numbered, its focused choice the
// default that Enter takes, a choice taken by number or by name, Cancel
// confirmed where the screen confirms it, and the end of input answering as
// the screen's way out.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "casename.h"
#include "sandbox.h"
#include "term.h"

namespace dialog_textmode_test {

using term::Term;

namespace {

struct Step {
  std::string wait, keys;
};

struct Case {
  const char *name;
  std::vector<std::string> args;  // the routine and its arguments
  std::vector<Step> steps;
  std::string result;
  std::vector<std::pair<std::string, std::string>> outs;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::string rtrimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Whether the lines stand on the screen one under the other (blanks at
// their ends aside).
bool shows(Term &t, const std::string &lines) {
  std::string screen;
  for (const std::string &r : t.screen()) screen += rtrimmed(r) + "\n";
  std::string want;
  size_t from = 0;
  for (size_t nl; (nl = lines.find('\n', from)) != std::string::npos; from = nl + 1)
    want += rtrimmed(lines.substr(from, nl - from)) + "\n";
  want += rtrimmed(lines.substr(from));
  return screen.find(want) != std::string::npos;
}

class AskedDialog : public testing::TestWithParam<Case> {};

TEST_P(AskedDialog, TakesTheAnswerTyped) {
  const Case &c = GetParam();
  Sandbox sb;
  Sandbox::write(sb.dir + "/report", "pkg-a conflicts with pkg-b\n");
  std::vector<std::string> args = {"--ask"};
  for (const std::string &a : c.args)
    args.push_back(a == "@report" ? sb.dir + "/report" : a == "@licence" ? sb.package + "/LICENSE" : a);
  term::Options o = sb.kitRun(args);
  o.rows = 60;
  Term t(o);
  for (const Step &s : c.steps) {
    ASSERT_TRUE(t.waitUntil([&] { return shows(t, s.wait); }, s.wait));
    t.send(s.keys);
  }
  term::Exit e = t.waitExit();
  ASSERT_TRUE(e.ended) << t.dump();
  EXPECT_EQ(sb.kitValue("result"), c.result) << t.dump();
  for (const auto &[name, value] : c.outs) EXPECT_EQ(sb.kitValue(name), value) << name;
}

const std::string kSure = "Are you sure you want to cancel?";

std::vector<Case> cases() {
  return {
      {"retry: Cancel confirmed",
       {"scrChoiseRetry", "T", "Body", "1"},
       {{"  1) Retry\n  2) Cancel\nChoose 1-2 [1]: ", "2\r"}, {kSure, "1\r"}},
       "0",
       {}},
      {"choice without confirmation: Cancel is the default",
       {"scrChoise", "T", "Body", "0", "0"},
       {{"Choose 1-2 [2]: ", "\r"}},
       "0",
       {}},
      {"finish: Reboot by name", {"scrFinished", "T", "Body", "1", "0"}, {{"  2) Reboot\nChoose 1-2 [1]: ", "reboot\r"}}, "1", {}},
      {"finish without Reboot asks nothing", {"scrFinished", "T", "Body", "0", "1"}, {}, "0", {}},
      {"action: Cancel, No, then Remove",
       {"scrSelectAction", "T", "Please select action to perform: ", "0", "Upgrade=1", "Remove=2"},
       {{"Choose 1-3 [1]: ", "cancel\r"}, {kSure, "\r"}, {"Choose 1-2 [2]: \n", "remove\r"}},
       "2",
       {}},
  };
}

INSTANTIATE_TEST_SUITE_P(TextMode, AskedDialog, testing::ValuesIn(cases()), CaseName());

}  // namespace

}  // namespace dialog_textmode_test
