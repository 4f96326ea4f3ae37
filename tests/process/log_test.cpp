// The installer log: record format, appending, and the failures it shrugs off.
#include <gtest/gtest.h>
#include <unistd.h>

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
