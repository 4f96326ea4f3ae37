// Escape backs out and never consents: on every screen of the run it does
// what the screen's Cancel or declining button does (the Cancel question
// where the screen has one, whose No comes back to the same screen), and
// where it already meant leaving (the Cancel question's Yes, the finish
// screen's Exit, the error's Exit) it still does. The kit's other screens
// whose Escape used to accept, send or go on are in the second table.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "casename.h"
#include "runtexts.h"
#include "sandbox.h"
#include "term.h"

namespace flow_escape_test {

namespace fs = std::filesystem;
using term::Term;
using namespace runtext;

namespace {

const std::string kConfirmUpgrade = "Do you want to proceed to upgrading?";

struct Step {
  std::string wait, keys;
};

// What Escape on the screen leads to.
enum class Then {
  Question,  // the Cancel question; No comes back, Escape twice leaves with 0
  Leaves,    // the run ends at once with `exit`, nothing more done
};

struct RunRow {
  const char *name;
  bool installed;
  std::vector<std::string> env;
  std::vector<Step> before;  // the road to the screen
  std::string screen;        // a text of the screen where Escape is pressed
  Then then;
  int exit;
  std::vector<std::string> ran;  // the log's command records that the run made
};

void PrintTo(const RunRow &r, std::ostream *os) { *os << r.name; }

// Every command record of the log, in order ("execCmd: ./install --install [0]").
std::vector<std::string> command_records(const Sandbox &sb) {
  std::vector<std::string> out;
  for (const std::string &m : sb.logMessages())
    if (m.rfind("execCmd", 0) == 0) out.push_back(m.substr(0, m.find(" [")));
  return out;
}

class EscapeOnTheRun : public testing::TestWithParam<RunRow> {};

TEST_P(EscapeOnTheRun, BacksOutAndNeverConsents) {
  const RunRow &r = GetParam();
  Sandbox sb;
  if (r.installed) {
    fs::create_directories(fs::path(sb.marker()).parent_path());
    fs::copy_file(sb.package + "/install", sb.marker());
  }
  Term t(sb.run(r.env));
  for (const Step &s : r.before) {
    ASSERT_TRUE(t.waitFor(s.wait, 15000));
    t.send(s.keys);
    ASSERT_TRUE(t.waitGone(s.wait, 15000));
  }
  ASSERT_TRUE(t.waitFor(r.screen, 15000));
  t.escape();
  if (r.then == Then::Question) {
    ASSERT_TRUE(t.waitFor(kSure)) << "Escape did not ask to cancel";
    t.send(term::kEnter);  // " No ": back on the same screen
    ASSERT_TRUE(t.waitGone(kSure));
    ASSERT_TRUE(t.waitFor(r.screen));
    t.escape();
    ASSERT_TRUE(t.waitFor(kSure));
    t.escape();  // Escape on the question is its " Yes "
  }
  term::Exit e = t.waitExit(15000);
  ASSERT_TRUE(e.ended) << t.dump();
  EXPECT_EQ(e.code, r.exit);
  EXPECT_FALSE(sb.rebooted());
  std::vector<std::string> ran = r.ran;
  for (std::string &s : ran)
    if (size_t at = s.find("$MARKER"); at != std::string::npos) s.replace(at, 7, sb.marker());
  EXPECT_EQ(command_records(sb), ran);
}

const std::string kCheckRecord = "execCmd: " + kCheck;
const std::string kDownloadRecord = "execCmd: " + kDownload;
const std::string kInstallRecord = "execCmd: " + kInstall;
const std::string kRemoveRecord = "execCmd: $MARKER --remove";

std::vector<RunRow> run_rows() {
  const Step welcome = {kWelcome, term::kEnter};
  const Step menuUpgrade = {kActionMenu, term::kEnter};
  const Step menuRemove = {kActionMenu, term::kDown + term::kEnter};
  return {
      {"welcome", false, {}, {}, kWelcome, Then::Question, 0, {}},
      {"the action list", true, {}, {welcome}, kActionMenu, Then::Question, 0, {}},
      {"the install's confirmation", false, {}, {welcome}, kConfirmInstall, Then::Question, 0, {}},
      {"the upgrade's confirmation", true, {"CVN_PM_CHECK=0"}, {welcome, menuUpgrade}, kConfirmUpgrade,
       Then::Question, 0, {}},
      {"the removal's confirmation", true, {}, {welcome, menuRemove}, kConfirmRemove, Then::Question, 0, {}},
      {"the download offer", false, {}, {welcome, {kConfirmInstall, term::kEnter}}, kOffer, Then::Question,
       0, {kCheckRecord}},
      {"the busy question", false, {"CVN_PM_DOWNLOAD=123"},
       {welcome, {kConfirmInstall, term::kEnter}, {kOffer, term::kEnter}}, kBusy, Then::Question, 0,
       {kCheckRecord, kDownloadRecord}},
      {"the install's finish", false, {"CVN_PM_CHECK=0"}, {welcome, {kConfirmInstall, term::kEnter}},
       kFinished, Then::Leaves, 0, {kCheckRecord, kInstallRecord}},
      {"the upgrade's finish", true, {"CVN_PM_CHECK=0"}, {welcome, menuUpgrade, {kConfirmUpgrade, term::kEnter}},
       "Corvane Tools Updating Completed", Then::Leaves, 0, {kCheckRecord, kInstallRecord}},
      {"the removal's finish", true, {}, {welcome, menuRemove, {kConfirmRemove, term::kEnter}},
       "Corvane Tools Removal Completed", Then::Leaves, 0, {kRemoveRecord}},
      {"the install's error", false, {"CVN_PM_CHECK=0", "CVN_INSTALL_EXIT=3"},
       {welcome, {kConfirmInstall, term::kEnter}}, kInstallError, Then::Leaves, 1,
       {kCheckRecord, kInstallRecord}},
  };
}

INSTANTIATE_TEST_SUITE_P(Run, EscapeOnTheRun, testing::ValuesIn(run_rows()), CaseName());

// ---- The kit's screens ----------------------------------------------------------

struct KitRow {
  const char *name;
  std::vector<std::string> args;  // "@report" stands for a conflict report
  std::vector<std::string> keys;  // typed before Escape
  std::string wait;
  bool asks;  // Escape asks to cancel first (No back, then Escape twice)
  int result;
  std::vector<std::pair<std::string, std::string>> outs = {};
};

void PrintTo(const KitRow &r, std::ostream *os) { *os << r.name; }

class EscapeOnTheKit : public testing::TestWithParam<KitRow> {};

TEST_P(EscapeOnTheKit, AnswersAsTheDecliningButton) {
  const KitRow &r = GetParam();
  Sandbox sb;
  Sandbox::write(sb.dir + "/report", "pkg-a conflicts with pkg-b\n");
  std::vector<std::string> args;
  for (const std::string &a : r.args) args.push_back(a == "@report" ? sb.dir + "/report" : a);
  Term t(sb.kitRun(args));
  ASSERT_TRUE(t.waitFor(r.wait));
  for (const std::string &k : r.keys) t.send(k);
  t.escape();
  if (r.asks) {
    ASSERT_TRUE(t.waitFor(kSure)) << "Escape did not ask to cancel";
    t.send(term::kEnter);
    ASSERT_TRUE(t.waitGone(kSure));
    ASSERT_TRUE(t.waitFor(r.wait));
    t.escape();
    ASSERT_TRUE(t.waitFor(kSure));
    t.escape();
  }
  term::Exit e = t.waitExit();
  ASSERT_TRUE(e.ended) << t.dump();
  EXPECT_EQ(sb.kitValue("result"), std::to_string(r.result));
  for (const auto &[name, value] : r.outs) EXPECT_EQ(sb.kitValue(name), value) << name;
}

std::vector<KitRow> kit_rows() {
  return {
      {"choice", {"scrChoise", "T", "Body", "1", "0"}, {}, "Body", true, 0},
      {"choice without confirmation", {"scrChoise", "T", "Body", "0", "0"}, {}, "Body", false, 0},
      {"retry", {"scrChoiseRetry", "T", "Body", "1"}, {}, "Body", true, 0},
      {"next skip cancel", {"scrChoiseNextSkipCancel", "T", "Body", "0"}, {}, "Body", false, 0},
      {"action list", {"scrSelectAction", "T", "Choose:", "1", "First=7", "Second=8"}, {}, "Second", true, -1},
      {"components", {"scrSelectComponents", "T", "Choose:", "1", "Alpha=10", "Beta=20"}, {}, "Beta", false, -1},
      {"agreement, Accept focused", {"scrAgreement", "Terms", "1", "LICENSE", "0"}, {}, " Accept ", false, 0},
      {"agreement, Agree focused", {"scrAgreement", "Terms", "1", "LICENSE", "1"}, {}, " Agree ", false, 0},
      {"proxy credentials typed", {"getProxyUserPassInput", "Proxy"}, {"erin", term::kTab, "pw"},
       "Your proxy server requires authentication.", false, -1,
       {{"untouched", "1"}, {"name", "<absent>"}, {"password", "<absent>"}}},
      {"wrong proxy credentials", {"WrongProxyCredentialsMessage"}, {}, "invalid name or password", false, 0},
      {"dependency conflict", {"depDialog", "@report", "7"}, {}, "pkg-a conflicts", false, 1, {{"retry", "7"}}},
      {"finish: Exit, as before", {"scrFinished", "T", "Body", "1", "1"}, {}, "Body", false, 0},
      {"the Cancel question: Yes, as before", {"Cancel"}, {}, kSure, false, 1},
  };
}

INSTANTIATE_TEST_SUITE_P(Kit, EscapeOnTheKit, testing::ValuesIn(kit_rows()), CaseName());

}  // namespace

}  // namespace flow_escape_test
