// The terminal's size: from the smallest size at which every screen of the
// run fits whole the run draws every screen whole (each wait checks the
// picture, and that no window covers the header row or the help line); below it the run does not open the full screen but asks its
// questions in text mode, and the log says why.
#include <gtest/gtest.h>
#include <libintl.h>
#include <locale.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "runtexts.h"
#include "sandbox.h"
#include "term.h"

namespace flow_size_test {

namespace fs = std::filesystem;
using term::Term;
using namespace runtext;

namespace {

// The smallest size at which every screen of the run, in every language of
// the catalogue, fits whole: one column less cuts the fixed-width screens and
// the error windows; in 20 rows every window stands between the header row
// and the help line (a text taller than the rows left scrolls).
constexpr int kMinCols = 64, kMinRows = 20;

// A text that a screen shows: a window's title, a catalogue key looked up in
// the run's language (with the product name for its "%s"), or a literal line
// of a window's text.
struct Text {
  std::string text;
  bool title = true;
  bool start = false;  // a key looked up, its first words alone (a window's text that wraps)
};
Text T(const char *key) { return {key, true}; }
Text L(const std::string &line) { return {line, false}; }
Text S(const char *key) { return {key, false, true}; }

std::string shown(const Text &t, const std::string &language) {
  if (!t.title && !t.start) return t.text;
  std::string s = t.text;
  if (!language.empty()) {
    setenv("LANGUAGE", language.c_str(), 1);
    setlocale(LC_ALL, "C.UTF-8");
    bindtextdomain("install", (build_dir() + "/package/resources").c_str());
    bind_textdomain_codeset("install", "UTF-8");
    s = dgettext("install", t.text.c_str());
    setlocale(LC_ALL, "C");
    unsetenv("LANGUAGE");
  }
  if (size_t at = s.find("%s"); at != std::string::npos) s.replace(at, 2, "Corvane Tools");
  if (t.start) {
    // Its first line, up to the last blank within the first 30 bytes (a
    // UTF-8 character is never cut there).
    s = s.substr(0, s.find('\n'));
    size_t cut = s.size() > 30 ? s.rfind(' ', 30) : std::string::npos;
    return cut != std::string::npos ? s.substr(0, cut) : s;
  }
  return "┤ " + s + " ├";
}

struct Step {
  Text wait;
  std::string keys;
  bool gone = true;  // the screen goes before the next one is waited for
};

// How the sandbox stands before the run.
enum Setup {
  kFresh,
  kInstalled,      // an installed copy is found
  kFromInstalled,  // the run is the installed copy's own (its action list holds Remove alone)
  kDamaged,        // the package lacks its pm.sh
};

// A road through screens of the run, and the exit code it ends with.
struct Road {
  const char *name;
  Setup setup;
  std::vector<std::string> env;
  std::vector<Step> steps;  // each screen waited for (its picture checked), then the keys
  int exit;
  std::vector<std::pair<std::string, std::string>> files = {};  // written into the sandbox
};

std::pair<std::string, std::string> versionOf(const std::string &v) {
  return {"package/VERSION", v + "\n"};
}
std::pair<std::string, std::string> installedVersion(const std::string &v) {
  return {"sysroot/usr/lib/corvane-tools/VERSION", v + "\n"};
}

std::vector<Road> roads() {
  const std::string next = term::kEnter, cancel = term::kTab + term::kEnter;
  const Text welcome = T("%s Installer"), warning = T("Warning");
  return {
      {"install, cancel taken back, busy, download", kFresh, {"CVN_PM_DOWNLOAD=123,0"},
       // No leaves the focus on Cancel: Shift-Tab goes back to Next.
       {{welcome, cancel, false}, {warning, term::kEnter}, {welcome, term::kShiftTab + next}, {warning, next},
        {T("Required GNU/Linux Components Missing"), next}, {L(kBusy), next},
        {T("%s Installation Completed"), kExitKeys}},
       0},
      {"upgrade", kInstalled, {"CVN_PM_CHECK=0"},
       {{welcome, next}, {T("Upgrade components"), next}, {warning, next},
        {T("%s Updating Completed"), kExitKeys}},
       0},
      {"removal", kInstalled, {},
       {{welcome, next}, {T("Upgrade components"), term::kDown + next}, {warning, next},
        {T("%s Removal Completed"), kExitKeys}},
       0},
      {"the install fails", kFresh, {"CVN_PM_CHECK=0", "CVN_INSTALL_EXIT=3"},
       {{welcome, next}, {warning, next}, {T("Error"), next}},
       1},
      // Ctrl-C and Yes during the download: the question with its note,
      // then the window that waits for the package manager.
      {"the download cancelled and waited for", kFresh, {"CVN_PM_UNTIL=go", "CVN_PM_HOLD=2"},
       {{welcome, next}, {warning, next}, {T("Required GNU/Linux Components Missing"), next},
        {S("Please wait while downloading is in progress"), "\x03", false},
        {T("Warning"), term::kShiftTab + next},
        {S("Cancelling: waiting until the package manager has finished what it is doing"), "", false}},
       0},
      {"the download leaves all three missing", kFresh, {"CVN_PM_CHECK=7", "CVN_PM_DOWNLOAD=7"},
       {{welcome, next}, {warning, next}, {T("Required GNU/Linux Components Missing"), next},
        {S("- kernel sources\n"), next}},
       1},
      {"removal from the installed copy", kFromInstalled, {},
       {{welcome, next}, {T("Remove components"), next}, {warning, next},
        {T("%s Removal Completed"), kExitKeys}},
       0},
      {"a damaged package", kDamaged, {}, {{welcome, next}, {warning, next}, {T("Error"), next}}, 1},
      {"busy at every try", kFresh, {"CVN_PM_DOWNLOAD=123"},
       {{welcome, next}, {warning, next}, {T("Required GNU/Linux Components Missing"), next},
        {L(kBusy), next}, {L(kBusy), next}, {L(kBusy), next}, {L(kBusy), next}, {T("Error"), next}},
       75},
      // The versions named: the install's, an upgrade's two, a downgrade
      // asked and taken, a reinstall, the version removed.
      {"install of a version", kFresh, {"CVN_PM_CHECK=0"},
       {{welcome, next}, {warning, next}, {T("%s Installation Completed"), kExitKeys}},
       0, {versionOf("1.0.0")}},
      {"upgrade from a version", kInstalled, {"CVN_PM_CHECK=0"},
       {{welcome, next}, {T("Upgrade components"), next}, {warning, next},
        {T("%s Updating Completed"), kExitKeys}},
       0, {versionOf("1.0.1"), installedVersion("1.0.0~rc1")}},
      {"downgrade", kInstalled, {"CVN_PM_CHECK=0"},
       {{welcome, next}, {T("Upgrade components"), next}, {warning, next},
        {T("Downgrade"), term::kShiftTab + next}, {T("%s Updating Completed"), kExitKeys}},
       0, {versionOf("1.0.0"), installedVersion("1.0.1")}},
      {"reinstall", kInstalled, {"CVN_PM_CHECK=0"},
       {{welcome, next}, {T("Upgrade components"), next}, {warning, next},
        {T("%s Updating Completed"), kExitKeys}},
       0, {versionOf("1.0.0"), installedVersion("1.0.0")}},
      {"removal of a version", kInstalled, {},
       {{welcome, next}, {T("Upgrade components"), term::kDown + next}, {warning, next},
        {T("%s Removal Completed"), kExitKeys}},
       0, {installedVersion("1.0.0")}},
      {"a package manager's install", kInstalled, {},
       {{welcome, next}, {T("Installed by the Package Manager"), next}},
       1, {{"sysroot/usr/lib/corvane-tools/package-manager", "manager=dpkg\n"}}},
  };
}

struct Size {
  int cols, rows;
};

void PrintTo(const Size &s, std::ostream *os) { *os << s.cols << "x" << s.rows; }

bool fits(const Size &s) { return s.cols >= kMinCols && s.rows >= kMinRows; }

// The road's screens, untranslated or in a language of the catalogue.
void walk(const Road &road, const Size &size, const std::string &language) {
  SCOPED_TRACE(std::string(road.name) + " " + (language.empty() ? "C" : language));
  Sandbox sb;
  const fs::path installed = fs::path(sb.marker()).parent_path();
  if (road.setup == kInstalled) {
    fs::create_directories(installed);
    fs::copy_file(sb.package + "/install", sb.marker());
  }
  if (road.setup == kFromInstalled) {
    fs::remove_all(installed);
    fs::create_directories(installed.parent_path());
    fs::create_symlink(sb.package, installed);
  }
  if (road.setup == kDamaged) fs::remove(sb.package + "/installer/pm.sh");
  for (const auto &[name, content] : road.files) Sandbox::write(sb.dir + "/" + name, content);
  std::vector<std::string> env = road.env;
  if (!language.empty()) env.push_back("LANGUAGE=" + language);
  term::Options o = sb.run(env);
  o.cols = size.cols;
  o.rows = size.rows;
  Term t(o);
  for (size_t i = 0; i < road.steps.size(); ++i) {
    const Step &s = road.steps[i];
    std::string wait = shown(s.wait, language);
    ASSERT_TRUE(t.waitFor(wait, 15000)) << "step " << i;
    EXPECT_TRUE(t.rootRowsClear()) << "step " << i;
    t.send(s.keys);
    if (s.gone && i + 1 < road.steps.size()) {
      ASSERT_TRUE(t.waitGone(wait, 15000)) << "step " << i;
    }
  }
  term::Exit e = t.waitExit(15000);
  ASSERT_TRUE(e.ended) << t.dump();
  EXPECT_EQ(e.code, road.exit);
}

class SizeTable : public testing::TestWithParam<Size> {};

TEST_P(SizeTable, EveryScreenWholeOrTextMode) {
  Size size = GetParam();
  if (fits(size)) {
    for (const Road &road : roads()) walk(road, size, "");
    return;
  }
  Sandbox sb;
  term::Options o = sb.run({"CVN_PM_CHECK=0"});
  o.cols = size.cols;
  o.rows = size.rows;
  Term t(o);
  // The text mode's welcome question, answered on the terminal.
  ASSERT_TRUE(t.waitFor("Choose 1-2 [1]: ", 15000));
  EXPECT_FALSE(t.contains("┌")) << t.dump();
  t.send("2\r");
  ASSERT_TRUE(t.waitFor("Choose 1-2 [2]: "));
  t.send("1\r");
  term::Exit e = t.waitExit(15000);
  ASSERT_TRUE(e.ended) << t.dump();
  EXPECT_EQ(e.code, 0);
  std::string why = "The full screen cannot be opened: the terminal is " + std::to_string(size.cols) +
                    "x" + std::to_string(size.rows) + ", smaller than the " +
                    std::to_string(kMinCols) + "x" + std::to_string(kMinRows) +
                    " that the screens need. The run goes on in text mode.\n";
  std::vector<std::string> log = sb.logMessages();
  EXPECT_NE(std::find(log.begin(), log.end(), why), log.end()) << sb.log();
}

// At the smallest size the screens fit in every language of the catalogue.
class SmallestSize : public testing::TestWithParam<const char *> {};

TEST_P(SmallestSize, EveryScreenWholeInTheLanguage) {
  for (const Road &road : roads()) walk(road, {kMinCols, kMinRows}, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Run, SmallestSize, testing::Values("de", "fr", "ru"));

INSTANTIATE_TEST_SUITE_P(Run, SizeTable,
                         testing::Values(Size{40, 12}, Size{63, 20}, Size{64, 19}, Size{64, 20},
                                         Size{80, 24}, Size{132, 43}, Size{300, 100}),
                         [](const testing::TestParamInfo<Size> &i) {
                           return std::to_string(i.param.cols) + "x" + std::to_string(i.param.rows);
                         });

}  // namespace

}  // namespace flow_size_test
