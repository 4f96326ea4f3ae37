// The fixed answers of the kit's routines that the run never shows, with the
// full screen closed: the same whether nobody can answer (no terminal) or
// the text mode could ask on one (the kit driver's --ask); none of them asks,
// reads a file it would only show, or ends the process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "casename.h"
#include "sandbox.h"
#include "term.h"

namespace dialog_fallbacks_test {

namespace {

struct Case {
  const char *name;
  std::vector<std::string> args;  // "@report" stands for a conflict report
  std::string out;                // standard output without a terminal
  std::vector<std::pair<std::string, std::string>> values;  // the result file's values
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const std::string kReport = "  pkg-a conflicts with pkg-b\n\nneeds pkg-c\n";

std::vector<Case> cases() {
  return {
      {"agreement on a missing file", {"scrAgreement", "Licence", "0", "no-such-file", "0"}, "",
       {{"result", "1"}}},
      {"dependency conflict: skip, the report printed", {"depDialog", "@report", "7"},
       "pkg-a conflicts with pkg-b   \nneeds pkg-c \n", {{"result", "0"}, {"retry", "7"}}},
      {"next skip cancel: Skip", {"scrChoiseNextSkipCancel", "T", "Body", "1"}, "", {{"result", "1"}}},
      {"components: 1", {"scrSelectComponents", "T", "Pick:", "1", "Alpha=10", "Beta=20"}, "",
       {{"result", "1"}}},
      {"installation type: Express", {"srcSelectInstType", "T"}, "", {{"result", "1"}}},
      {"Xen: the entire server", {"ask_xen_installation"}, "", {{"result", "0"}, {"migrateVmsOnly", "0"}}},
      {"removal finish: Exit, the box as it was",
       {"scrFinishedWithCheckBox", "T", "Body", "Also the settings", "5", "1", "1"}, "Body\n",
       {{"result", "0"}, {"ticked", "5"}}},
  };
}

std::vector<std::string> with_report(const Sandbox &sb, const std::vector<std::string> &args) {
  Sandbox::write(sb.dir + "/report", kReport);
  std::vector<std::string> out;
  for (const std::string &a : args) out.push_back(a == "@report" ? sb.dir + "/report" : a);
  return out;
}

class FixedAnswer : public testing::TestWithParam<Case> {};

TEST_P(FixedAnswer, WithoutATerminal) {
  const Case &c = GetParam();
  Sandbox sb;
  Sandbox::Output r = sb.kitText(with_report(sb, c.args));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, c.out);
  for (const auto &[name, value] : c.values) EXPECT_EQ(sb.kitValue(name), value) << name;
}

TEST_P(FixedAnswer, WithATerminalAsksNothing) {
  const Case &c = GetParam();
  Sandbox sb;
  std::vector<std::string> args = {"--ask"};
  for (const std::string &a : with_report(sb, c.args)) args.push_back(a);
  term::Term t(sb.kitRun(args));
  // It ends by itself: nothing waits for an answer.
  term::Exit e = t.waitExit();
  ASSERT_TRUE(e.ended) << t.dump();
  EXPECT_EQ(e.code, 0);
  EXPECT_FALSE(t.contains("Choose")) << t.dump();
  for (const auto &[name, value] : c.values) EXPECT_EQ(sb.kitValue(name), value) << name;
}

INSTANTIATE_TEST_SUITE_P(Kit, FixedAnswer, testing::ValuesIn(cases()), CaseName());

}  // namespace

}  // namespace dialog_fallbacks_test
