// The finish screen with what the install script says is left to do under
// Secure Boot (each kind of notice), with and without the note that the log
// is unusable, on the smallest terminal the run opens its screens on, in
// every language of the catalogue: the window whole between the header row
// and the help line, its title and buttons whole, the focus on Reboot, and
// the text that the screen cannot hold at once scrolled into view to its
// last line.
#include <gtest/gtest.h>
#include <libintl.h>
#include <locale.h>

#include <filesystem>
#include <string>
#include <vector>

#include "casename.h"
#include "runtexts.h"
#include "sandbox.h"
#include "term.h"
#include "textview.h"

namespace flow_finish_size_test {

namespace fs = std::filesystem;
using term::Term;
using namespace runtext;

namespace {

constexpr int kCols = 64, kRows = 20;
const char *const kKey = "/var/lib/dkms/mok.pub";

// A catalogue key in the language ("C": as it is), each "%s" filled in
// turn from fill.
std::string tr(const std::string &language, const char *key, const std::vector<std::string> &fill = {}) {
  std::string s = key;
  if (language != "C") {
    setenv("LANGUAGE", language.c_str(), 1);
    setlocale(LC_ALL, "C.UTF-8");
    bindtextdomain("install", (build_dir() + "/package/resources").c_str());
    bind_textdomain_codeset("install", "UTF-8");
    s = dgettext("install", key);
    setlocale(LC_ALL, "C");
    unsetenv("LANGUAGE");
  }
  size_t from = 0;
  for (const std::string &f : fill) {
    size_t at = s.find("%s", from);
    if (at == std::string::npos) break;
    s.replace(at, 2, f);
    from = at + f.size();
  }
  return s;
}

struct Notice {
  const char *name;
  const char *content;  // the install script's notice, printf %b style
  const char *text;     // what the finish screen says of it (catalogue key)
  bool key;             // the text names the key
};

const Notice kNotices[] = {
    {"enrol the key", "secure-boot=enrol-key\\nkey=/var/lib/dkms/mok.pub\\nenrolment=import\\n",
     "Secure Boot is on: the module loads only once its key is enrolled. Run \"mokutil --import %s\" "
     "and choose a one-time password, reboot, choose \"Enroll MOK\" in the blue MOK manager screen, "
     "and type that password.",
     true},
    {"its enrolment pending", "secure-boot=enrol-key\\nkey=/var/lib/dkms/mok.pub\\nenrolment=pending\\n",
     "Secure Boot is on: the module's key %s waits to be enrolled: reboot, choose \"Enroll MOK\" in "
     "the blue MOK manager screen, and type the password given to mokutil.",
     true},
    {"mokutil to install first",
     "secure-boot=enrol-key\\nkey=/var/lib/dkms/mok.pub\\nenrolment=no-mokutil\\n",
     "Secure Boot is on: the module loads only once its key is enrolled. Install mokutil (the "
     "distribution's package), then run \"mokutil --import %s\" and choose a one-time password, "
     "reboot, choose \"Enroll MOK\" in the blue MOK manager screen, and type that password.",
     true},
    {"unsigned", "secure-boot=unsigned\\n",
     "Secure Boot is on and the module is not signed, so the kernel will not load it. Install dkms "
     "and openssl (they make a key and sign the module with it), then run this installer again: it "
     "says which key to enrol.",
     false},
};

struct Case {
  std::string name;
  const Notice *notice;
  bool logUnusable;  // a link at the log's path: the screen says the log cannot be used
  std::string language;
  bool escape;  // ends on Escape, else on Tab to " Exit " and Enter
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::vector<Case> cases() {
  std::vector<Case> out;
  for (const char *language : {"C", "de", "fr", "ru"})
    for (const Notice &n : kNotices)
      for (bool log : {false, true})
        out.push_back({std::string(language) + " " + n.name + (log ? ", the log unusable" : ""), &n, log,
                       language, log});
  return out;
}

class FinishAt64x20 : public testing::TestWithParam<Case> {};

TEST_P(FinishAt64x20, WholeBetweenHeaderAndHelpLineAndScrolledToItsEnd) {
  if (geteuid() != 0) GTEST_SKIP() << "the notice is used only when it is root's";
  const Case &c = GetParam();
  Sandbox sb;
  if (c.logUnusable) fs::create_symlink(sb.dir + "/nowhere", sb.logFile());
  std::vector<std::string> env = {"CVN_PM_CHECK=0", std::string("CVN_INSTALL_NOTICE=") + c.notice->content};
  if (c.language != "C") env.push_back("LANGUAGE=" + c.language);
  term::Options o = sb.run(env);
  o.cols = kCols;
  o.rows = kRows;
  Term t(o);
  const std::string title = tr(c.language, "%s Installation Completed", {"Corvane Tools"});
  // The buttons as drawn: the label between the frame's sides.
  const std::string reboot = "│ " + tr(c.language, "Reboot") + " │";
  const std::string exitLabel = "│ " + tr(c.language, " Exit ") + " │";
  ASSERT_TRUE(t.waitFor(tr(c.language, "%s Installer", {"Corvane Tools"}), 15000));
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor(tr(c.language, "Warning"), 15000));
  t.send(term::kEnter);
  ASSERT_TRUE(t.waitFor("┤ " + title + " ├", 15000));

  // The window between the header row and the help line, its title and
  // both buttons whole (the wait checked every box's frame).
  EXPECT_TRUE(t.rootRowsClear());
  auto at = t.find("┤ " + title + " ├");
  EXPECT_GE(at.first, 1) << t.dump();
  auto rebootAt = t.find(reboot, at.first + 1), exitAt = t.find(exitLabel, at.first + 1);
  ASSERT_GE(rebootAt.first, 0) << t.dump();
  ASSERT_GE(exitAt.first, 0) << t.dump();
  EXPECT_EQ(rebootAt.first, exitAt.first) << t.dump();
  EXPECT_LE(rebootAt.first + 2, kRows - 3) << "the buttons' frame and the window's bottom" << t.dump();
  // The focus on Reboot: newt's hidden cursor stands on it.
  auto cursor = t.cursor();
  EXPECT_EQ(cursor.first, rebootAt.first) << t.dump();
  // Right of Reboot's left side (" Exit " stands left of it), and no
  // further than its label's bytes (no fewer than its cells) reach.
  EXPECT_GT(cursor.second, rebootAt.second) << t.dump();
  EXPECT_LE(cursor.second, rebootAt.second + static_cast<int>(reboot.size())) << t.dump();

  // Tab from Reboot reaches the text; Down scrolls it to its last line.
  TextView view = text_view(t, title, reboot);
  ASSERT_TRUE(view.found()) << t.dump();
  std::vector<std::string> first = view_lines(t, view);
  t.send(term::kTab);
  std::vector<std::string> all = scroll_through(t, view);
  EXPECT_GT(all.size(), first.size()) << "the text fits; nothing scrolled\n" << t.dump();
  EXPECT_TRUE(t.rootRowsClear());
  std::string text = joined_without_blanks(all);
  std::string paragraph = tr(c.language, c.notice->text, c.notice->key ? std::vector<std::string>{kKey}
                                                                         : std::vector<std::string>{});
  std::string congratulations = tr(c.language, "Congratulations!\n\nYou have successfully completed installing %s.\n\n"
                                               "Please restart your virtual machine. \n");
  congratulations = congratulations.substr(0, congratulations.find('\n'));
  size_t head = text.find(joined_without_blanks({congratulations}));
  size_t said = text.find(joined_without_blanks({paragraph}));
  EXPECT_LT(head, said) << text;
  EXPECT_NE(said, std::string::npos) << paragraph << "\n" << text << "\n" << t.dump();
  std::string last = joined_without_blanks({paragraph});
  if (c.logUnusable) {
    std::string path = fs::canonical(sb.sysroot).string() + "/var/log/corvane-tools-install.log";
    last = joined_without_blanks({tr(c.language,
                                     "The log %s cannot be used (%s): nothing of this run could be "
                                     "recorded.",
                                     {path, tr(c.language, "it is a symbolic link")})});
    EXPECT_GT(text.find(last), said) << text;
  }
  // The text's last line is in view at the end.
  EXPECT_EQ(text.size() - text.rfind(last), last.size()) << text << "\n" << t.dump();

  // The text's keys hold: from the text Tab goes to " Exit " (Enter
  // presses it); Escape is Exit wherever the focus is.
  t.send(c.escape ? term::kEscape : term::kTab + term::kEnter);
  term::Exit e = t.waitExit(15000);
  ASSERT_TRUE(e.ended) << t.dump();
  EXPECT_EQ(e.code, 0);
  EXPECT_FALSE(sb.rebooted());
}

INSTANTIATE_TEST_SUITE_P(Run, FinishAt64x20, testing::ValuesIn(cases()), CaseName());

}  // namespace

}  // namespace flow_finish_size_test
