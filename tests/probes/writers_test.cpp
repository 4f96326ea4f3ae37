// Who holds a file open for writing, found through the process table: a
// real child process holds a real descriptor (or a mapping) of a scratch
// file, opened in each way that may write it or not, by its own name or by
// another name of the same file.
#include "writers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "sandbox.h"

namespace probes_writers_test {

namespace {

namespace fs = std::filesystem;

// A child that opens the file and holds what it opened until the test lets
// it go; its name is "holder". With otherMappings, that many mappings of
// its own come before the file's in its maps (some 200 KiB of lines).
class Holder {
 public:
  Holder(const std::string &path, int flags, bool mapThenClose, int otherMappings = 0) {
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return;
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_NAME, "holder");
      close(ready[0]);
      close(go[1]);
      int fd = open(path.c_str(), flags);
      if (fd < 0) _exit(1);
      if (mapThenClose) {
        void *m = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED) _exit(1);
        close(fd);
        fd = -1;
      }
      // Made later, so placed lower: maps lists them before the file's.
      // Every other one readable, so that no two are merged into one line.
      for (int i = 0; i < otherMappings; ++i)
        if (mmap(nullptr, 4096, i % 2 == 0 ? PROT_READ : PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS,
                 -1, 0) == MAP_FAILED)
          _exit(1);
      char c = static_cast<char>('0' + (fd < 0 ? 0 : fd));
      if (fd > 9) c = 'x';
      if (write(ready[1], &c, 1) != 1) _exit(1);
      (void)!read(go[0], &c, 1);  // until the test closes its end
      _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    release_ = go[1];
    char c = 0;
    if (read(ready[0], &c, 1) == 1) fd = c == 'x' ? -2 : (mapThenClose ? -1 : c - '0');
    close(ready[0]);
  }
  ~Holder() {
    if (release_ >= 0) close(release_);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
  Holder(const Holder &) = delete;
  Holder &operator=(const Holder &) = delete;
  pid_t pid = -1;
  int fd = -2;  // what it holds: the descriptor, or -1 for the mapping

 private:
  int release_ = -1;
};

class Writers : public testing::Test {
 protected:
  void SetUp() override {
    dir = scratch.path;
    file = dir + "/install";
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("#!/bin/sh\n", f);
    fclose(f);
    fs::resize_file(file, 4096);
    link = dir + "/other-name";
    fs::create_hard_link(file, link);
  }
  TempDir scratch;
  std::string dir, file, link;
};

TEST_F(Writers, OnlyWhatMayWriteTheFileIsFound) {
  struct Case {
    const char *name;
    int flags;
    bool throughLink;  // opened by the other name of the same file
    bool mapThenClose;
    bool found;
    int otherMappings = 0;
  } cases[] = {
      {"read only", O_RDONLY, false, false, false},
      {"write only", O_WRONLY, false, false, true},
      {"read and write", O_RDWR, false, false, true},
      {"appending", O_WRONLY | O_APPEND, false, false, true},
      {"write only, through a hard link", O_WRONLY, true, false, true},
      {"read only, through a hard link", O_RDONLY, true, false, false},
      {"mapped shared for writing, then closed", O_RDWR, false, true, true},
      {"the same, after 4000 other mappings", O_RDWR, false, true, true, 4000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Holder h(c.throughLink ? link : file, c.flags, c.mapThenClose, c.otherMappings);
    ASSERT_GT(h.pid, 0);
    ASSERT_NE(h.fd, -2) << "the holder did not open the file";
    std::vector<WriterFinding> found = open_for_writing(file);
    if (!c.found) {
      EXPECT_TRUE(found.empty()) << found.size() << " found, first pid " << found[0].pid;
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, h.pid);
    EXPECT_EQ(found[0].command, "holder");
    EXPECT_EQ(found[0].fd, h.fd);
  }
}

// A descriptor of this process is its own to write through, not another's;
// a file that another file took the place of is not the held one; a name
// that names nothing has no writers.
TEST_F(Writers, OwnDescriptorsAReplacedFileAndNoFileAreNotFound) {
  int mine = open(file.c_str(), O_WRONLY);
  ASSERT_GE(mine, 0);
  EXPECT_TRUE(open_for_writing(file).empty());
  close(mine);

  Holder h(file, O_WRONLY, false);
  ASSERT_GT(h.pid, 0);
  ASSERT_EQ(open_for_writing(file).size(), 1u);
  // A new file under the name: the held descriptor writes the old one.
  fs::remove(file);
  fs::remove(link);
  FILE *f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_TRUE(open_for_writing(file).empty());
  EXPECT_TRUE(open_for_writing(dir + "/nothing").empty());
}

// Several files in one reading of the process table: each finding names
// the file it holds, as the caller named it; a name of nothing is passed
// over.
TEST_F(Writers, SeveralFilesAtOnceEachFindingNamesItsFile) {
  std::string other = dir + "/other";
  FILE *f = fopen(other.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  Holder h(other, O_WRONLY, false);
  ASSERT_GT(h.pid, 0);
  std::vector<WriterFinding> found = open_for_writing({file, dir + "/nothing", other});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, h.pid);
  EXPECT_EQ(found[0].path, other);
}

// Whether a file has a writer at all is asked of the kernel with a lease
// held for a moment: a process that opens the file for writing in that
// moment breaks it, which the kernel tells the holder with SIGIO, and
// SIGIO's default ends a process. A writer that opens and closes the file
// over and over while it is looked at ends nothing here, is found or not,
// and SIGIO is left as it was. The writer counts the opens that met a
// lease (only a lease refuses an O_NONBLOCK open for writing with
// EWOULDBLOCK): the file is looked at until one has, so that a lease was
// broken at least once.
TEST_F(Writers, AWriterOpeningTheFileWhileItIsLookedAtEndsNothing) {
  {
    int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int leased = fcntl(fd, F_SETLEASE, F_RDLCK);
    int err = errno;
    close(fd);
    if (leased != 0) GTEST_SKIP() << "no lease on the scratch file: " << strerror(err);
  }
  auto *broken = static_cast<std::atomic<long> *>(
      mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(broken, MAP_FAILED);
  new (broken) std::atomic<long>(0);
  pid_t opener = fork();
  if (opener == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Refused at once, not held up, when it meets the lease.
    for (;;) {
      int fd = open(file.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0)
        close(fd);
      else if (errno == EWOULDBLOCK)
        broken->fetch_add(1);
    }
  }
  ASSERT_GT(opener, 0);
  int found = 0, looks = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((looks < 1000 || broken->load() == 0) && std::chrono::steady_clock::now() < until) {
    ++looks;
    for (const WriterFinding &w : open_for_writing(file)) {
      EXPECT_EQ(w.pid, opener);
      ++found;
    }
  }
  kill(opener, SIGKILL);
  waitpid(opener, nullptr, 0);
  const long breaks = broken->load();
  munmap(broken, sizeof(std::atomic<long>));
  EXPECT_GT(breaks, 0) << "no open met a lease in " << looks << " looks";
  struct sigaction now = {};
  ASSERT_EQ(sigaction(SIGIO, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  RecordProperty("found", found);
  RecordProperty("breaks", static_cast<int>(breaks));
}

}  // namespace

}  // namespace probes_writers_test
