// The install script's notice about Secure Boot: its content checked line
// by line, the file taken only when it is root's own regular file of
// bounded size, and, end to end, what the finish screen and the log tell
// the user to do after an install that the kernel's Secure Boot will not
// let load.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "casename.h"
#include "notice.h"
#include "path_seam.h"
#include "process.h"
#include "runtexts.h"
#include "sandbox.h"
#include "term.h"

namespace flow_notice_test {

namespace fs = std::filesystem;
using term::Term;
using namespace runtext;

namespace {

// The line breaks are real ones, since this same string is the parser's input, a file's content
// and, in the whole runs, a value in the environment. It is 65 bytes long, which the size cases
// below count on through kEnrol.size().
const std::string kEnrol = "secure-boot=enrol-key\nkey=/var/lib/dkms/mok.pub\nenrolment=import\n";
// The paragraph as one unwrapped line with the key's path filled in. It is compared whole with
// install_notice_text(), with a log message (a line break added) and with the rows read off the
// screen, so a change of wording must be made here too.
const std::string kEnrolText =
    "Secure Boot is on: the module loads only once its key is enrolled. Run \"mokutil --import "
    "/var/lib/dkms/mok.pub\" and choose a one-time password, reboot, choose \"Enroll MOK\" in "
    "the blue MOK manager screen, and type that password.";
// The key imported already (its enrolment requested), and mokutil missing:
// the same steps as the install script's output names.
const std::string kPending = "secure-boot=enrol-key\nkey=/var/lib/dkms/mok.pub\nenrolment=pending\n";
// Names no mokutil command, as the import is already done: only the reboot and the password
// remain.
const std::string kPendingText =
    "Secure Boot is on: the module's key /var/lib/dkms/mok.pub waits to be enrolled: reboot, "
    "choose \"Enroll MOK\" in the blue MOK manager screen, and type the password given to "
    "mokutil.";
const std::string kNoMokutil =
    "secure-boot=enrol-key\nkey=/var/lib/dkms/mok.pub\nenrolment=no-mokutil\n";
// The steps of kEnrolText with the installation of mokutil put before them.
const std::string kNoMokutilText =
    "Secure Boot is on: the module loads only once its key is enrolled. Install mokutil (the "
    "distribution's package), then run \"mokutil --import /var/lib/dkms/mok.pub\" and choose a "
    "one-time password, reboot, choose \"Enroll MOK\" in the blue MOK manager screen, and type "
    "that password.";
// Names no key path, because this state has no key= line.
const std::string kUnsignedText =
    "Secure Boot is on and the module is not signed, so the kernel will not load it. Install dkms "
    "and openssl (they make a key and sign the module with it), then run this installer again: it "
    "says which key to enrol.";

// A table of contents that need no file and no root. A refused content gives kind None and a
// problem that says why; an accepted one leaves the problem empty and fills key and step.
TEST(NoticeContent, EachLineChecked) {
  struct Case {
    const char *name;
    // A std::string and not a C string, because one case holds a NUL byte: its length is given as
    // 23 (20 for the state line's text, then the NUL, the x and the line break), or the content
    // would end at the NUL.
    std::string content;
    InstallNotice::Kind kind;
    std::string key;  // or, with kind None, a word of the problem ("" none)
    // Rows that leave it out expect Import. That includes the unsigned one, so the parser must
    // leave the step at Import when no key is to be enrolled.
    InstallNotice::Step step = InstallNotice::Import;
  } cases[] = {
      {"enrol a key", kEnrol, InstallNotice::EnrolKey, "/var/lib/dkms/mok.pub"},
      {"its enrolment pending", kPending, InstallNotice::EnrolKey, "/var/lib/dkms/mok.pub",
       InstallNotice::Pending},
      {"mokutil to install first", kNoMokutil, InstallNotice::EnrolKey, "/var/lib/dkms/mok.pub",
       InstallNotice::NoMokutil},
      {"unsigned", "secure-boot=unsigned\n", InstallNotice::Unsigned, ""},
      {"no last line break, blank lines, keys of later scripts",
       "\nmodule=corvane_tools\nenrolment=pending\nsecure-boot=enrol-key\n\nkey=/k/mok.der",
       InstallNotice::EnrolKey, "/k/mok.der", InstallNotice::Pending},
      {"a blank in the key's path", "secure-boot=enrol-key\nkey=/my keys/mok.der\nenrolment=import\n",
       InstallNotice::EnrolKey, "/my keys/mok.der"},
      {"a key to enrol but no step named", "secure-boot=enrol-key\nkey=/k/mok.der\n",
       InstallNotice::None, "without an enrolment step"},
      {"an unknown step", "secure-boot=enrol-key\nkey=/k/mok.der\nenrolment=later\n",
       InstallNotice::None, "not known"},
      {"the step given twice",
       "secure-boot=enrol-key\nkey=/k/mok.der\nenrolment=import\nenrolment=pending\n",
       InstallNotice::None, "twice"},
      {"empty", "", InstallNotice::None, "no secure-boot"},
      {"an unknown state", "secure-boot=maybe\n", InstallNotice::None, "not known"},
      {"a key to enrol but none named", "secure-boot=enrol-key\n", InstallNotice::None, "without a key"},
      {"a relative key", "secure-boot=enrol-key\nkey=mok.pub\n", InstallNotice::None, "absolute"},
      {"a control byte in the key", "secure-boot=enrol-key\nkey=/k/\x1b[2Jmok.pub\n", InstallNotice::None,
       "printable"},
      {"a carriage return", "secure-boot=unsigned\r\n", InstallNotice::None, "printable"},
      {"a NUL byte", std::string("secure-boot=unsigned\0x\n", 23), InstallNotice::None, "printable"},
      {"a byte past ASCII", "secure-boot=enrol-key\nkey=/k/m\xc3\xb6k.der\n", InstallNotice::None,
       "printable"},
      {"a line without =", "secure-boot=unsigned\nkey\n", InstallNotice::None, "KEY=VALUE"},
      {"a key given twice", "secure-boot=enrol-key\nkey=/a\nkey=/b\n", InstallNotice::None, "twice"},
      {"the state given twice", "secure-boot=enrol-key\nsecure-boot=unsigned\n", InstallNotice::None,
       "twice"},
      {"a key path too long", "secure-boot=enrol-key\nkey=/" + std::string(1024, 'k') + "\n",
       InstallNotice::None, "absolute"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    InstallNotice n = parse_install_notice(c.content);
    EXPECT_EQ(n.kind, c.kind);
    // Some refused contents have two problems, and the word pins which is reported: "key=mok.pub"
    // without a step must be called not absolute, and a state without key or step must be said to
    // lack the key. A row of kind None needs a word, since an empty one is found in every problem.
    if (c.kind == InstallNotice::None) {
      EXPECT_NE(n.problem.find(c.key), std::string::npos) << n.problem;
    } else {
      EXPECT_EQ(n.problem, "");
      EXPECT_EQ(n.key, c.key);
      EXPECT_EQ(n.step, c.step);
    }
  }
}

// Logs into a file of its own for one block.
struct LogTo {
  // The object's own copy of the path: log_path points into it, so it must live as long as logging
  // goes there.
  std::string file;
  explicit LogTo(const std::string &f) : file(f) { log_path = file.c_str(); }
  // Runs before the member is destroyed, so log_path does not point at a freed string. It sets
  // null, not the value from before, so these blocks cannot be nested.
  ~LogTo() { log_path = nullptr; }
};

// The file on a scratch root, through the path seam: only root's own
// regular file, that only root can write, of at most 4096 bytes, is used.
TEST(NoticeFile, OnlyRootsOwnRegularFileOfBoundedSizeIsUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "files of another owner need root to make";
  struct Case {
    const char *name;
    std::string text;  // on the finish screen, "" none
    // An "@" stands for the words "The install script's notice" and the file's path, which is
    // known only once the scratch root exists.
    std::string log;   // the record, "" none
  } cases[] = {
      {"the notice", kEnrolText, kEnrolText + "\n"},
      {"unsigned", kUnsignedText, kUnsignedText + "\n"},
      {"none", "", ""},
      {"a symbolic link to a notice", "", "@ is not used: it is a symbolic link.\n"},
      {"a directory", "", "@ is not used: it is not a regular file.\n"},
      {"a fifo", "", "@ is not used: it is not a regular file.\n"},
      {"another user's", "", "@ is not used: it does not belong to root.\n"},
      {"writable by its group", "", "@ is not used: others than root may write it.\n"},
      {"4096 bytes", kEnrolText, kEnrolText + "\n"},
      {"4097 bytes", "", "@ is not used: it is larger than 4096 bytes.\n"},
      {"a relative key", "", "@ is not used: the key is not an absolute path.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    // Declared after the scratch directory, so it is undone first, while the directory still
    // exists. Each case gets a new root and so starts without a file.
    PathSeam seam(root.path);
    const std::string notice = root.path + "/run/corvane-tools-install.notice";
    fs::create_directories(root.path + "/run");
    // As a std::string, so that == below compares the text and not two pointers.
    std::string k = c.name;
    if (k == "the notice" || k == "another user's" || k == "writable by its group")
      Sandbox::write(notice, kEnrol);
    if (k == "unsigned") Sandbox::write(notice, "secure-boot=unsigned\n");
    if (k == "a symbolic link to a notice") {
      Sandbox::write(root.path + "/elsewhere", kEnrol);
      // The target is a good notice of root's, so the link alone can be the reason for the
      // refusal.
      fs::create_symlink(root.path + "/elsewhere", notice);
    }
    if (k == "a directory") fs::create_directory(notice);
    if (k == "a fifo") {
      // Nobody writes to this fifo, so a plain blocking open for reading would hang here instead
      // of failing.
      ASSERT_EQ(mkfifo(notice.c_str(), 0644), 0);
    }
    if (k == "another user's") {
      ASSERT_EQ(chown(notice.c_str(), 65534, 65534), 0);
    }
    // Sets the mode after the write, so that the umask cannot take the group's write bit away.
    if (k == "writable by its group") fs::permissions(notice, fs::perms(0664));
    if (k == "4096 bytes" || k == "4097 bytes") {
      // Fills the file to exactly 4096 bytes: 65 of kEnrol, 5 of "pad=" and its line break, and
      // 4026 of padding. One more byte crosses the limit. The key "pad" is unknown to the parser
      // and must be passed over, as the 4096-byte case expects the full text.
      std::string pad(4096 - kEnrol.size() - std::string("pad=\n").size(), 'p');
      if (k == "4097 bytes") pad += 'p';
      Sandbox::write(notice, kEnrol + "pad=" + pad + "\n");
      ASSERT_EQ(fs::file_size(notice), k == "4096 bytes" ? 4096u : 4097u);
    }
    if (k == "a relative key") Sandbox::write(notice, "secure-boot=enrol-key\nkey=mok.pub\n");
    const std::string log = root.path + "/log";
    {
      // The inner block ends the logging before the record is read back below.
      LogTo to(log);
      // Keeps its result for install_notice_text(), which takes no argument; the next case starts
      // clean only because install_notice_clear() drops it at the end of this one.
      install_notice_read();
    }
    EXPECT_EQ(install_notice_text(), c.text);
    std::string want = c.log;
    if (size_t at = want.find('@'); at != std::string::npos)
      want.replace(at, 1, "The install script's notice " + notice);
    std::string got = fs::exists(log) ? Sandbox::read(log) : "";
    // Cuts the record's prefix at the first ": " only, since the message can hold another, as in
    // "Secure Boot is on: the module". All that follows is compared, so a second record would fail
    // the case.
    if (size_t at = got.find(": "); at != std::string::npos) got = got.substr(at + 2);
    EXPECT_EQ(got, want);
    // An earlier run's goes before the script runs (a directory cannot, and
    // is never read).
    install_notice_clear();
    // symlink_status looks at the name itself and does not follow a link, so the link must be
    // gone, not just its target. The case without a file shows that clearing nothing is fine.
    EXPECT_EQ(fs::exists(fs::symlink_status(notice)), k == "a directory");
    EXPECT_EQ(install_notice_text(), "");
  }
}

// End to end: the sample package's install writes the notice as the
// package's script does under Secure Boot.
struct Road {
  const char *name;
  // Empty means that this run's script writes no notice; the check of the stale file at the end of
  // the test relies on that.
  std::vector<std::string> env;
  bool stale = false;     // an earlier run's notice lies there before the run
  std::string paragraph;  // after the finish text, and in the log; "" none
  bool fails = false;     // the install script fails (after writing its notice)
  bool upgrade = false;   // a copy is installed, and the user upgrades it
};

// GoogleTest finds this by the argument's type and prints the name, where it would otherwise dump
// the struct's bytes.
void PrintTo(const Road &r, std::ostream *os) { *os << r.name; }

class NoticeRoad : public testing::TestWithParam<Road> {};

TEST_P(NoticeRoad, FinishScreenAndLogSayWhatToDo) {
  if (geteuid() != 0) GTEST_SKIP() << "the notice is used only when it is root's";
  const Road &r = GetParam();
  Sandbox sb;
  const std::string notice = sb.sysroot + "/run/corvane-tools-install.notice";
  // A good notice of root's, so it would be shown if the run did not remove it before the script.
  if (r.stale) Sandbox::write(notice, kEnrol);
  // The package's own install script, put in the installed copy's place, makes the run offer the
  // action menu.
  if (r.upgrade) Sandbox::write(sb.marker(), Sandbox::read(sb.package + "/install"), 0755);
  // A copy, so that r.env stays empty on the roads that write no notice although a variable is
  // added here.
  std::vector<std::string> env = r.env;
  env.push_back("CVN_PM_CHECK=0");
  Term t(sb.run(env));
  ASSERT_TRUE(t.waitFor(kWelcome));
  t.send(term::kEnter);
  if (r.upgrade) {
    ASSERT_TRUE(t.waitFor(kActionMenu));
    t.send(term::kEnter);
  }
  ASSERT_TRUE(t.waitFor(r.upgrade ? "Do you want to proceed to upgrading?" : kConfirmInstall));
  t.send(term::kEnter);
  if (r.fails) {
    ASSERT_TRUE(t.waitFor(kInstallError, 15000));
    // The script did write its notice before failing, yet the error screen must not speak of it.
    EXPECT_FALSE(t.contains("Secure Boot")) << t.dump();
    t.send(term::kEnter);
  } else {
    ASSERT_TRUE(t.waitFor(r.upgrade ? "Corvane Tools Updating Completed" : kFinished, 15000));
    // The picture: the finish text, then the paragraph below it, inside
    // the window, above the buttons.
    auto [congrats_row, congrats_col] = t.find(r.upgrade ? "You have successfully completed updating"
                                                         : "You have successfully completed installing");
    auto [buttons_row, buttons_col] = t.find("Reboot");
    ASSERT_GE(congrats_row, 0) << t.dump();
    if (r.paragraph.empty()) {
      EXPECT_FALSE(t.contains("Secure Boot")) << t.dump();
    } else {
      auto [sb_row, sb_col] = t.find("Secure Boot is on");
      EXPECT_GT(sb_row, congrats_row) << t.dump();
      EXPECT_LT(sb_row, buttons_row) << t.dump();
      // The same column shows that the paragraph is set in the window's text area, in line with
      // the finish text.
      EXPECT_EQ(sb_col, congrats_col) << t.dump();
      // The screen's text, joined over its reflowed rows, holds it whole.
      std::string shown;
      // Stops before the row above the button's label, which is the top of its frame.
      for (int row = sb_row; row < buttons_row - 1; ++row) {
        std::string line = t.cells(row, sb_col, 58);
        // Strips the blanks and the window's right edge. The set is taken byte by byte, which does
        // no harm as the paragraph is plain ASCII. In a row of nothing else the search gives npos,
        // npos + 1 is 0, and the whole row is erased, which ends the loop.
        line.erase(line.find_last_not_of(" │") + 1);
        if (line.empty()) break;
        // Wrapping replaced one blank by a row's end, so one blank joins the rows again.
        shown += (shown.empty() ? "" : " ") + line;
      }
      EXPECT_EQ(shown, r.paragraph) << t.dump();
    }
    t.send(kExitKeys);
  }
  term::Exit e = t.waitExit(15000);
  ASSERT_TRUE(e.ended);
  EXPECT_EQ(e.code, r.fails ? 1 : 0);
  std::vector<std::string> log = sb.logMessages();
  bool logged = std::find(log.begin(), log.end(), r.paragraph + "\n") != log.end();
  EXPECT_EQ(logged, !r.paragraph.empty()) << testing::PrintToString(log);
  if (r.stale) {
    // With a stale file and no notice from this run, nothing may be left; when the run wrote its
    // own, the file is there again.
    EXPECT_EQ(fs::exists(notice), !r.env.empty()) << "the earlier run's notice stays";
  }
}

// The values follow the order of Road's fields: name, env, stale, paragraph, fails, upgrade. Some
// notices carry real line breaks and others a backslash and an n; the sample script is expected to
// turn both into the same file.
INSTANTIATE_TEST_SUITE_P(
    Run, NoticeRoad,
    testing::Values(Road{"a key to enrol", {"CVN_INSTALL_NOTICE=" + kEnrol}, false, kEnrolText},
                    Road{"its enrolment pending", {"CVN_INSTALL_NOTICE=" + kPending}, false, kPendingText},
                    Road{"mokutil to install first", {"CVN_INSTALL_NOTICE=" + kNoMokutil}, false,
                         kNoMokutilText},
                    Road{"unsigned", {"CVN_INSTALL_NOTICE=secure-boot=unsigned\\n"}, false, kUnsignedText},
                    Road{"an earlier run's notice is not this run's", {}, true, ""},
                    Road{"an earlier run's notice replaced by this run's", {"CVN_INSTALL_NOTICE=" + kEnrol},
                         true, kEnrolText},
                    Road{"a notice of a failed install is not read",
                         {"CVN_INSTALL_NOTICE=" + kEnrol, "CVN_INSTALL_EXIT=1"}, false, "", true},
                    Road{"an upgrade", {"CVN_INSTALL_NOTICE=" + kEnrol}, false, kEnrolText, false, true},
                    Road{"a notice that is not used", {"CVN_INSTALL_NOTICE=secure-boot=enrol-key\\nkey=x\\n"},
                         false, ""}),
    CaseName());

}  // namespace

}  // namespace flow_notice_test
