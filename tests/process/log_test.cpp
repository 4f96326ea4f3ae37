// The installer log: record format, appending, the failures it shrugs off
// and counts, and what it refuses to open at its path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>

#include "casename.h"
#include "process.h"
#include "logfile.h"
#include "logrecords.h"
#include "sandbox.h"
#include "signals.h"

namespace process_log_test {

namespace fs = std::filesystem;

namespace {

using LogTest = LogFileTest;

TEST_F(LogTest, RecordIsLocalTimeWithOffsetThenTheMessageAsFormatted) {
  setenv("TZ", "EST5", 1);  // a fixed zone five hours behind UTC, no daylight saving
  tzset();
  time_t before = time(nullptr);
  write_log("value %d and %s\n", 42, "text");
  time_t after = time(nullptr);
  unsetenv("TZ");
  tzset();

  std::string rec = Sandbox::read(file_);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(rec, m, std::regex(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)-0500: value 42 and text\n)")))
      << rec;
  // The stamp is the zone's local time: UTC minus five hours.
  struct tm tm = {};
  ASSERT_NE(strptime(m[1].str().c_str(), "%Y-%m-%dT%H:%M:%S", &tm), nullptr);
  time_t stamped = timegm(&tm) + 5 * 3600;
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, after);
}

// Records of one second share their stamp's text; a zone set in between
// must still show in the next one.
TEST_F(LogTest, AZoneChangedWithinOneSecondShowsInTheNextRecord) {
  setenv("TZ", "UTC0", 1);
  tzset();
  write_log("one\n");
  setenv("TZ", "EST5", 1);
  tzset();
  write_log("two\n");
  unsetenv("TZ");
  tzset();
  std::string text = Sandbox::read(file_);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\S+\+0000: one\n\S+-0500: two\n)"))) << text;
}

TEST_F(LogTest, RecordsAreAppendedInOrderAndNeverTruncate) {
  Sandbox::write(file_, "earlier run\n");
  write_log("first\n");
  write_log("no line break");
  write_log("second\n");
  std::string text = Sandbox::read(file_);
  ASSERT_EQ(text.rfind("earlier run\n", 0), 0u) << text;
  std::regex shape(R"(earlier run\n\S+: first\n\S+: no line break\S+: second\n)");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

TEST_F(LogTest, AFileDeletedBetweenRecordsIsCreatedAnew) {
  write_log("one\n");
  fs::remove(file_);
  write_log("two\n");
  EXPECT_TRUE(std::regex_match(Sandbox::read(file_), std::regex(R"(\S+: two\n)")));
}

// The log's directory is kept open between records: a directory made anew
// at its path, or another path, must still get the next record.
TEST_F(LogTest, ADirectoryMadeAnewOrAnotherPathGetsTheNextRecord) {
  std::string sub = dir_ + "/sub", file = sub + "/install.log", other = dir_ + "/other.log";
  fs::create_directory(sub);
  log_path = file.c_str();
  write_log("one\n");
  fs::remove_all(sub);
  fs::create_directory(sub);
  write_log("two\n");
  std::string again = other;  // another path, then the first one in another buffer
  log_path = again.c_str();
  write_log("three\n");
  std::string first = file;
  log_path = first.c_str();
  write_log("four\n");
  EXPECT_TRUE(std::regex_match(Sandbox::read(file), std::regex(R"(\S+: two\n\S+: four\n)")));
  EXPECT_TRUE(std::regex_match(Sandbox::read(other), std::regex(R"(\S+: three\n)")));
}

// A command's output in the log: every byte, and those that would drive a
// terminal showing the log written as \xHH, so that the record read back
// by that one rule is the output again.
std::string unescaped(const std::string &record) {
  std::string out;
  for (size_t i = 0; i < record.size(); ++i) {
    if (record.compare(i, 2, "\\x") == 0 && i + 3 < record.size() &&
        isxdigit(static_cast<unsigned char>(record[i + 2])) &&
        isxdigit(static_cast<unsigned char>(record[i + 3]))) {
      out += static_cast<char>(std::stoi(record.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += record[i];
    }
  }
  return out;
}

TEST_F(LogTest, OutputRecordsHoldEveryByteAndEscapeWhatDrivesATerminal) {
  struct Case {
    const char *name;
    std::string output, record;
  } cases[] = {
      {"text, tabs and line ends as they are", "a\tb\nc\n", "a\tb\nc\n"},
      {"a NUL byte and what follows it", std::string("ab\0cd\n", 6), R"(ab\x00cd)" "\n"},
      {"escape sequences, bell, DEL", "\x1b[2J\x1b]0;title\x07\x7f", R"(\x1b[2J\x1b]0;title\x07\x7f)"},
      {"carriage returns", "50%\r100%\r\n", R"(50%\x0d100%\x0d)" "\n"},
      {"C1 controls in UTF-8, not other characters", "\xc2\x9b" "2J \xc2\xa0 \xd0\x96 \x9b",
       R"(\xc2\x9b)" "2J \xc2\xa0 \xd0\x96 \x9b"},
      {"a backslash before an x, or at the end", "C:\\x41 a\\b \\", R"(C:\x5cx41 a\b \x5c)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file_);
    log_output(c.output.data(), c.output.size());
    std::vector<std::string> log = records();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], c.record);
    EXPECT_EQ(unescaped(log[0]), c.output);
  }

  // Every byte value, in every neighbourhood: read back the same, and no
  // byte in the log that a terminal would take as a command.
  std::string all;
  for (int a = 0; a < 256; ++a)
    for (int b : {int{'x'}, int{'\\'}, 0x9b, 0xc2, a}) {
      all += static_cast<char>(a);
      all += static_cast<char>(b);
    }
  fs::remove(file_);
  for (size_t at = 0; at < all.size(); at += kLogOutputMax)
    log_output(all.data() + at, std::min(kLogOutputMax, all.size() - at));
  std::string text = Sandbox::read(file_), joined;
  for (const std::string &r : records()) joined += r;
  EXPECT_EQ(unescaped(joined), all);
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char ch = static_cast<unsigned char>(text[i]);
    EXPECT_TRUE((ch >= 0x20 && ch != 0x7f) || ch == '\t' || ch == '\n') << "byte " << i;
    if (ch == 0xc2 && i + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      EXPECT_FALSE(next >= 0x80 && next < 0xa0) << "a C1 control at byte " << i;
    }
  }
}

// Records gathered to be written together still stand before any record
// made after them: a record of the installer's own, or a signal handler's
// before the process ends. Neither writes them twice.
TEST_F(LogTest, GatheredRecordsAreWrittenBeforeALaterRecordAndOnlyOnce) {
  struct Case {
    const char *name;
    std::function<void()> other;
  } cases[] = {
      {"an installer's record", [] { write_log("Error on popen(x)\n"); }},
      {"a signal handler's record", [] { write_log_signal_safe("Received signal 15 (SIGTERM)\n"); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file_);
    log_batch_begin();
    log_output("one\n", 4);
    log_output("two\n", 4);
    c.other();
    log_output("three\n", 6);
    log_batch_end();
    std::vector<std::string> log = records();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "one\n");
    EXPECT_EQ(log[1], "two\n");
    EXPECT_TRUE(installer_record(log[2])) << log[2];
    EXPECT_EQ(log[3], "three\n");
  }
}

// A signal that ends the run while the gathered records are being written
// waits until they are: they stand in the log whole and once, before the
// handler's records. The kit's handler runs in a child process whose
// batch's open of the log is held by a fanotify listener (this process),
// which sends SIGTERM before it lets the open go on: the signal is due
// right after that open returns, between the open and the write.
TEST_F(LogTest, ASignalWhileGatheredRecordsAreWrittenComesAfterThem) {
  Sandbox::write(file_, "", 0600);
  int fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
  if (fan < 0) GTEST_SKIP() << "fanotify's permission events need CAP_SYS_ADMIN: " << strerror(errno);
  if (fanotify_mark(fan, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, file_.c_str()) != 0) {
    int err = errno;
    close(fan);
    GTEST_SKIP() << "no fanotify mark on the scratch log: " << strerror(err);
  }
  const std::vector<std::string> gathered = {"one\n", "two\n", "three\n", "no line end"};
  pid_t child = fork();
  if (child == 0) {
    close(fan);
    log_prepare_signal_safe();
    signals_set_exit_handlers();
    log_batch_begin();
    for (const std::string &r : gathered) log_output(r.data(), r.size());
    log_batch_end();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int opens = 0, status = -1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(child, &status, WNOHANG) == child) break;
    struct pollfd p = {fan, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    alignas(struct fanotify_event_metadata) char buf[4096];
    ssize_t n = read(fan, buf, sizeof buf);
    auto *m = reinterpret_cast<struct fanotify_event_metadata *>(buf);
    for (; n > 0 && FAN_EVENT_OK(m, n); m = FAN_EVENT_NEXT(m, n)) {
      if (m->pid == child && ++opens == 1) kill(child, SIGTERM);
      struct fanotify_response answer = {m->fd, FAN_ALLOW};
      EXPECT_EQ(write(fan, &answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
      if (m->fd >= 0) close(m->fd);
    }
  }
  close(fan);
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
  EXPECT_EQ(opens, 3);  // the batch's, then the handler's two records
  std::vector<std::string> want = gathered;
  want.push_back("Received signal 15 (SIGTERM)\n");
  want.push_back("Exiting with code 143\n");
  EXPECT_EQ(records(), want);
}

TEST_F(LogTest, NoPathOrAMissingDirectoryDropsTheRecordSilently) {
  std::string missing = dir_ + "/no/such/dir/install.log";
  log_path = missing.c_str();
  write_log("dropped\n");
  EXPECT_FALSE(fs::exists(dir_ + "/no"));
  log_path = nullptr;
  write_log("dropped too\n");
  EXPECT_EQ(fs::directory_iterator(dir_), fs::directory_iterator());
}

}  // namespace

namespace {

// What may stand at the log's path. The installer runs as root: it must
// neither follow a link planted there nor hang on a FIFO nor append to a
// file that someone else owns, and a log it makes is its own alone.
struct PathCase {
  const char *name;
  std::function<void(const std::string &file, const std::string &dir)> plant;
  bool written;          // the record reached the log's path itself
  const char *reason;    // why it did not; "" when it did
};

void PrintTo(const PathCase &c, std::ostream *os) { *os << c.name; }

class LogPath : public LogFileTest, public testing::WithParamInterface<PathCase> {};

TEST_P(LogPath, OnlyARegularFileOfItsOwnIsWrittenAndAFailureIsCounted) {
  const PathCase &c = GetParam();
  std::string target = dir_ + "/target";
  Sandbox::write(target, "untouched\n");
  c.plant(file_, dir_);
  int reader = -1;
  if (std::string(c.name) == "a FIFO with a reader")
    reader = open(file_.c_str(), O_RDONLY | O_NONBLOCK);
  int failed = log_failed_count(), written = log_written_count();
  mode_t old_mask = umask(0);
  write_log("one record\n");
  umask(old_mask);
  if (reader >= 0) close(reader);

  EXPECT_EQ(Sandbox::read(target), "untouched\n");
  EXPECT_FALSE(fs::exists(dir_ + "/nowhere"));  // a dangling link's target is not made
  if (c.written) {
    EXPECT_EQ(log_written_count(), written + 1);
    EXPECT_EQ(log_failed_count(), failed);
    EXPECT_EQ(log_failure_reason(), nullptr);
    EXPECT_TRUE(std::regex_match(Sandbox::read(file_), std::regex(R"((earlier\n)?\S+: one record\n)")));
  } else {
    EXPECT_EQ(log_written_count(), written);
    EXPECT_EQ(log_failed_count(), failed + 1);
    ASSERT_NE(log_failure_reason(), nullptr);
    EXPECT_STREQ(log_failure_reason(), c.reason);
  }
}

void link_to(const std::string &file, const std::string &to) { fs::create_symlink(to, file); }

std::string mode_of(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "none";
  char text[8];
  snprintf(text, sizeof text, "%04o", st.st_mode & 07777);
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LogPath,
    testing::Values(
        PathCase{"a new file", [](const std::string &, const std::string &) {}, true, ""},
        PathCase{"an earlier run's file", [](const std::string &f, const std::string &) {
                   Sandbox::write(f, "earlier\n");
                 }, true, ""},
        PathCase{"a link to a file", [](const std::string &f, const std::string &d) {
                   link_to(f, d + "/target");
                 }, false, "it is a symbolic link"},
        PathCase{"a dangling link", [](const std::string &f, const std::string &d) {
                   link_to(f, d + "/nowhere");
                 }, false, "it is a symbolic link"},
        PathCase{"a FIFO without a reader", [](const std::string &f, const std::string &) {
                   ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
                 }, false, "No such device or address"},
        PathCase{"a FIFO with a reader", [](const std::string &f, const std::string &) {
                   ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
                 }, false, "it is not a regular file"},
        PathCase{"a directory", [](const std::string &f, const std::string &) {
                   fs::create_directory(f);
                 }, false, "Is a directory"},
        PathCase{"a file of another user", [](const std::string &f, const std::string &) {
                   Sandbox::write(f, "");
                   ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
                 }, false, "it is not owned by root"}),
    CaseName());

TEST_F(LogTest, ANewLogIsMadeForItsOwnerAloneWhateverTheUmask) {
  mode_t old_mask = umask(0);
  write_log("one\n");
  umask(old_mask);
  EXPECT_EQ(mode_of(file_), "0600");
}

}  // namespace

}  // namespace process_log_test
