// The installer log: record format, appending, the failures it shrugs off
// and counts, and what it refuses to open at its path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>

#include "process.h"
#include "logfile.h"
#include "sandbox.h"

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
    [](const testing::TestParamInfo<PathCase> &info) {
      std::string n;
      for (const char *p = info.param.name; *p != '\0'; ++p)
        n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return n;
    });

TEST_F(LogTest, ANewLogIsMadeForItsOwnerAloneWhateverTheUmask) {
  mode_t old_mask = umask(0);
  write_log("one\n");
  umask(old_mask);
  EXPECT_EQ(mode_of(file_), "0600");
}

}  // namespace
