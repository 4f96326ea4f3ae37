// A command's output as log records: the records that one read gives are
// written together, and the log then holds exactly what one write a record
// would have left, each record on disk before the next read, with every
// check of the log's open made again for every write.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "logfile.h"
#include "logrecords.h"
#include "process.h"
#include "sandbox.h"

namespace process_records_test {

namespace fs = std::filesystem;

namespace {

using RecordsTest = LogFileTest;

// How often a file of a directory was closed after writing, as inotify
// tells it: the log's open, write and close, counted from outside (a
// count of write calls would take in a sanitizer's own writes). Its opens
// are watched too: inotify folds an event into the one before it when the
// two are the same, and an open stands between two closes.
class Closes {
 public:
  Closes(const std::string &dir, std::string name) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_CLOSE_WRITE);
  }
  ~Closes() {
    if (fd_ >= 0) close(fd_);
  }
  Closes(const Closes &) = delete;
  Closes &operator=(const Closes &) = delete;
  // The closes since the last call; -1 when nothing can be watched.
  long since() {
    if (fd_ < 0) return -1;
    long n = 0;
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
      ssize_t len = read(fd_, buf, sizeof buf);
      if (len <= 0) return n;
      for (char *p = buf; p < buf + len;) {
        auto *e = reinterpret_cast<struct inotify_event *>(p);
        if ((e->mask & IN_CLOSE_WRITE) != 0 && e->len > 0 && name_ == e->name) ++n;
        p += sizeof *e + e->len;
      }
    }
  }

 private:
  int fd_;
  std::string name_;
};

// One call on the records, at a time in milliseconds.
struct Step {
  enum Kind { kAdd, kIdle, kTick, kFlush } kind;
  long at = 0;
  std::string data;  // what kAdd brings
  long writes = 0;   // the log's opens, writes and closes that the call makes
};

Step add(long at, std::string data, long writes) { return {Step::kAdd, at, std::move(data), writes}; }
Step idle(long at, long writes) { return {Step::kIdle, at, "", writes}; }
Step tick(long at, long writes) { return {Step::kTick, at, "", writes}; }
Step flush(long writes) { return {Step::kFlush, 0, "", writes}; }

std::string lines(int count, size_t length) {
  std::string s;
  for (int i = 0; i < count; ++i) s += std::string(length - 1, static_cast<char>('a' + i % 26)) + "\n";
  return s;
}

// What one write a record leaves: each piece logged on its own.
std::string one_write_each(const std::string &path, const std::string &output,
                           const std::vector<size_t> &records) {
  fs::remove(path);
  const char *saved = log_path;
  log_path = path.c_str();
  size_t at = 0;
  for (size_t n : records) {
    log_output(output.data() + at, n);
    at += n;
  }
  log_path = saved;
  return Sandbox::read(path);
}

TEST_F(RecordsTest, TheRecordsOfOneCallAreOneWriteAndWhatOneWriteEachWouldLeave) {
  const std::string sixteen(65536, 'y');
  struct Case {
    const char *name;
    std::vector<Step> steps;
    std::vector<size_t> records;  // the records' lengths of output, in order
  } cases[] = {
      {"a 64 KiB read of a line without an end: 16 records cut at 4095 bytes",
       {add(0, sixteen, 1), tick(99, 0), tick(100, 1)},
       {4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095, 16}},
      {"long lines, each cut at 4095 bytes and at its end",
       {add(0, lines(2, 6001), 1), idle(1, 1)},
       {4095, 1906, 4095, 1906}},
      {"many short lines in one read",
       {add(0, lines(6553, 10), 1), idle(1, 1)},
       {4090, 4090, 4090, 4090, 4090, 4090, 4090, 4090, 4090, 4090, 4090, 4090, 4090, 4090, 4090, 4090, 90}},
      {"a partial line held by the 100 ms rule, then the rest flushed",
       {add(0, "partial", 0), tick(50, 0), tick(100, 1), add(120, " rest\nmore", 0), idle(121, 1),
        flush(1)},
       {7, 6, 4}},
      {"a read that ends a held piece and brings two records more",
       {add(0, "abc", 0), add(10, std::string(8189, 'z') + "\n", 1), idle(11, 1)},
       {4095, 4095, 3}},
      // Every byte is written as an escape of four: the batch still takes
      // the whole read.
      {"a 64 KiB read of control bytes",
       {add(0, std::string(65520, '\x01'), 1), flush(0)},
       {4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file_);
    OutputRecords records;
    std::string output;
    Closes closes(dir_, "install.log");
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step &s = c.steps[i];
      switch (s.kind) {
        case Step::kAdd:
          records.add(s.data.data(), s.data.size(), s.at);
          output += s.data;
          break;
        case Step::kIdle: records.idle(s.at); break;
        case Step::kTick: records.tick(s.at); break;
        case Step::kFlush: records.flush(); break;
      }
      EXPECT_EQ(closes.since(), s.writes) << "step " << i;
    }
    std::string batched = Sandbox::read(file_);
    std::string single = one_write_each(dir_ + "/one-write-each.log", output, c.records);
    // Stamps have one length: the same size and the same records in the
    // same order is the same bytes apart from the stamps.
    EXPECT_EQ(batched.size(), single.size());
    std::vector<std::string> got = split_log(batched), want = split_log(single);
    EXPECT_EQ(got.size(), c.records.size());
    EXPECT_TRUE(got == want) << "the records differ";
  }
}

// What may replace the log between two reads: each write checks the file
// anew. A write that cannot be made drops its records, counts each as
// failed and the runner goes on; the next one that can be made is written.
TEST_F(RecordsTest, ALogReplacedBetweenBatchesIsRefusedForTheBatchAndCounted) {
  struct Case {
    const char *name;
    std::function<void(const std::string &file, const std::string &dir)> replace;
    const char *reason;  // null: the batch is written (to a file made anew)
  } cases[] = {
      {"removed", [](const std::string &f, const std::string &) { fs::remove(f); }, nullptr},
      {"a link to another file",
       [](const std::string &f, const std::string &d) {
         fs::remove(f);
         fs::create_symlink(d + "/target", f);
       },
       "it is a symbolic link"},
      {"a file of another user",
       [](const std::string &f, const std::string &) {
         fs::remove(f);
         Sandbox::write(f, "");
         ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
       },
       "it is not owned by root"},
      {"a directory",
       [](const std::string &f, const std::string &) {
         fs::remove(f);
         fs::create_directory(f);
       },
       "Is a directory"},
      {"its directory gone",
       [](const std::string &, const std::string &d) { fs::remove_all(d + "/logs"); },
       "No such file or directory"},
  };
  const std::string three(3 * 4095, 'b');  // three records in one read
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = dir_ + "/logs", file = dir + "/install.log", target = dir_ + "/target";
    fs::remove_all(dir);
    fs::create_directory(dir);
    Sandbox::write(target, "untouched\n");
    log_path = file.c_str();
    OutputRecords records;
    records.add(std::string(4095, 'a').data(), 4095, 0);
    c.replace(file, dir_);
    int failed = log_failed_count(), written = log_written_count();
    records.add(three.data(), three.size(), 1);
    EXPECT_EQ(Sandbox::read(target), "untouched\n");
    if (c.reason == nullptr) {
      EXPECT_EQ(log_written_count(), written + 3);
      EXPECT_EQ(log_failed_count(), failed);
      EXPECT_EQ(split_log(Sandbox::read(file)), std::vector<std::string>(3, std::string(4095, 'b')));
    } else {
      EXPECT_EQ(log_written_count(), written);
      EXPECT_EQ(log_failed_count(), failed + 3);
      ASSERT_NE(log_failure_reason(), nullptr);
      EXPECT_STREQ(log_failure_reason(), c.reason);
    }
    // Once the path is a log again, the next read is written.
    fs::remove_all(file);
    fs::create_directories(dir);
    records.add("c\n", 2, 2);
    records.idle(2);
    EXPECT_EQ(split_log(Sandbox::read(file)), std::vector<std::string>{"c\n"});
    log_path = file_.c_str();
  }
}

// A write cut short (here by the file size limit): the records that it
// took whole count as written, the rest as failed.
TEST_F(RecordsTest, ABatchCutShortCountsEachRecordByWhetherItIsWhole) {
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 2 * (26 + 4095) + 100;  // two whole records and part of the third
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  int failed = log_failed_count(), written = log_written_count();
  OutputRecords records;
  const std::string three(3 * 4095, 'c');
  records.add(three.data(), three.size(), 0);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(log_written_count(), written + 2);
  EXPECT_EQ(log_failed_count(), failed + 1);
  ASSERT_NE(log_failure_reason(), nullptr);
  EXPECT_STREQ(log_failure_reason(), strerror(EFBIG));
}

// The runner writes what one read gave before it reads again: a command
// that waits until the log shows what it wrote goes on only then. A runner
// that held records back would keep it waiting until its bounded wait
// ends it with status 9.
TEST_F(RecordsTest, EveryRecordIsInTheLogBeforeTheRunnerReadsAgain) {
  // Waits up to 5 s for the log to hold $1.
  const std::string wait_for = "w() { i=0; until grep -q \"$1\" '" + file_ +
                               "' 2>/dev/null; do i=$((i+1)); [ $i -gt 500 ] && exit 9; sleep 0.01; done; }; ";
  struct Case {
    const char *name;
    std::string cmd;
    std::string output;  // all of it, the records joined
  } cases[] = {
      {"several lines at once, twice", "printf 'a1\\na2\\na3\\n'; w a3; printf 'b1\\nb2\\n'; w b2; echo end",
       "a1\na2\na3\nb1\nb2\nend\n"},
      {"sixteen records of a line without an end, in one write",
       "perl -e '$|=1; print \"y\" x 65519, \"Z\"'; w Z; echo", std::string(65519, 'y') + "Z\n"},
      {"a line and a piece of the next, the piece by the 100 ms rule",
       "printf 'x1\\nhalf'; w half; echo ' whole'", "x1\nhalf whole\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file_);
    std::string cmd = wait_for + c.cmd;
    EXPECT_EQ(execCmd(cmd.c_str()), 0);
    std::vector<std::string> log = records();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "execCmd: " + cmd + " [0]\n");
    log.pop_back();
    std::string joined;
    for (const std::string &r : log) joined += r;
    EXPECT_EQ(joined, c.output);
  }
}

}  // namespace

}  // namespace process_records_test
