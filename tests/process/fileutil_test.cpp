// The upward searches, the mount-point fall-back, the anonymous temporary
// file, the trimmed reading and the descriptor exchange, in process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "process.h"
#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

struct Free {
  void operator()(char *p) const { free(p); }
};
using Str = std::unique_ptr<char, Free>;

std::string str(const Str &s) { return s ? std::string(s.get()) : std::string("(null)"); }

// A scratch directory of its own, removed at the end.
struct TempDir {
  std::string path;
  explicit TempDir(const std::string &parent = build_dir() + "/scratch") {
    fs::create_directories(parent);
    std::string tmpl = parent + "/fuXXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Changes the working directory for one block.
struct InDir {
  std::string old = fs::current_path();
  explicit InDir(const std::string &dir) { fs::current_path(dir); }
  ~InDir() { fs::current_path(old); }
};

const char kName[] = "cvn-search-target";

}  // namespace

// Which candidate wins shows the order: nearest directory first, and a
// directory of the name stops find_dir_up but not find_file_up.
TEST(UpwardSearch, CandidateOrder) {
  struct Case {
    const char *what;
    const char *path;                    // relative to the scratch directory
    std::vector<std::string> files, dirs;  // entries called kName
    const char *file_found, *dir_found;  // expected, relative; null: none
  };
  const std::vector<Case> cases = {
      {"nearest first", "a/b/c", {"a/b", "a"}, {}, "a/b", nullptr},
      {"further up", "a/b/c", {"a"}, {}, "a", nullptr},
      {"up to the top", "a/b/c", {""}, {}, "", nullptr},
      {"the path's own name is not tried", "a/b/c", {"a/b/c"}, {}, nullptr, nullptr},
      {"trailing slash tries its own directory", "a/b/", {"a/b", "a"}, {}, "a/b", nullptr},
      {"kinds differ", "a/b/c", {"a"}, {"a/b"}, "a", "a/b"},
      {"a directory further up", "a/b/c", {}, {"a"}, nullptr, "a"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    fs::create_directories(t.path + "/a/b/c");
    for (const std::string &f : c.files) Sandbox::write(t.path + "/" + f + "/" + kName, "x");
    for (const std::string &d : c.dirs) fs::create_directories(t.path + "/" + d + "/" + kName);
    auto expect = [&](const char *rel) {
      if (rel == nullptr) return std::string("(null)");
      std::string dir = t.path + (rel[0] ? "/" : "") + rel;
      return dir + "/" + kName;
    };
    std::string path = t.path + "/" + c.path;
    EXPECT_EQ(str(Str(find_file_up(path.c_str(), kName))), expect(c.file_found));
    EXPECT_EQ(str(Str(find_dir_up(path.c_str(), kName))), expect(c.dir_found));
  }
}

// Relative paths stop at their first component; a path without "/" looks at
// nothing at all.
TEST(UpwardSearch, RelativePaths) {
  TempDir t;
  InDir in(t.path);
  fs::create_directories("a/b");
  Sandbox::write("./LICENSE", "text");
  Sandbox::write(std::string("./") + kName, "x");
  EXPECT_EQ(str(Str(find_file_up("./", "LICENSE"))), "./LICENSE");
  EXPECT_EQ(str(Str(get_filename("./", "LICENSE"))), "./LICENSE");
  EXPECT_EQ(str(Str(find_file_up("a/b", kName))), "(null)");  // only a/<name>
  Sandbox::write(std::string("a/") + kName, "x");
  EXPECT_EQ(str(Str(find_file_up("a/b", kName))), std::string("a/") + kName);
  EXPECT_EQ(str(Str(find_file_up(kName, kName))), "(null)");
  EXPECT_EQ(str(Str(find_dir_up(nullptr, kName))), "(null)");
  // ./ has no mount point to fall back on.
  EXPECT_EQ(str(Str(get_filename("./", "MISSING"))), "(null)");
}

// Beyond the upward search, get_filename takes the name under the mount
// point of the path's file system, a directory as well as a file.
TEST(UpwardSearch, GetFilenameFallsBackToTheMountPoint) {
  if (check_directory("/dev/shm") != 0) GTEST_SKIP() << "no /dev/shm";
  TempDir t("/dev/shm");
  std::string name = fs::path(t.path).filename();
  fs::create_directories(t.path + "/a/b");
  std::string path = t.path + "/a/b";
  // The scratch directory itself is what the fall-back finds: /dev/shm/<name>.
  EXPECT_EQ(str(Str(find_file_up(path.c_str(), name.c_str()))), "(null)");
  EXPECT_EQ(str(Str(get_filename(path.c_str(), name.c_str()))), "/dev/shm/" + name);
  EXPECT_EQ(str(Str(get_filename(path.c_str(), "cvn-not-there"))), "(null)");
  // A regular file found on the way up wins over the fall-back.
  Sandbox::write(t.path + "/a/" + name, "x");
  EXPECT_EQ(str(Str(get_filename(path.c_str(), name.c_str()))), t.path + "/a/" + name);
}

TEST(ReadTrimmedLines, Table) {
  const std::string big = std::string(3, ' ') + std::string(5000, 'x');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"abc\n", "abc\n\n"},
      {"last", "last\n"},
      {" \t abc  \n", "abc  \n\n"},
      {"   \n\n", "\n\n\n\n"},
      {"a\n  b\nc", "a\n\nb\n\nc\n"},
      {big + "\nz\n", std::string(5000, 'x') + "\n\nz\n\n"},
  };
  for (const Case &c : cases) {
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    fwrite(c.in.data(), 1, c.in.size(), f);
    // Left at the end on purpose: the reading starts from the beginning.
    Str got(readTrimmedLines(f));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got.get()), c.out) << "input: " << c.in.substr(0, 40);
    fclose(f);
  }
}

TEST(OpenTemp, LeavesNoNameBehind) {
  FILE *f = openTemp();
  ASSERT_NE(f, nullptr);
  struct stat st;
  ASSERT_EQ(fstat(fileno(f), &st), 0);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  char link[256];
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fileno(f))).c_str(), link, sizeof link - 1);
  ASSERT_GT(n, 0);
  std::string target(link, static_cast<size_t>(n));
  EXPECT_EQ(target.rfind("/tmp/qxinstall.", 0), 0u) << target;
  EXPECT_FALSE(fs::exists(target.substr(0, target.find(' '))));
  fputs("  one\n", f);
  Str text(readTrimmedLines(f));
  EXPECT_STREQ(text.get(), "one\n\n");
  fclose(f);
}

TEST(Swapfd, ExchangesTheDescriptors) {
  TempDir t;
  std::string pa = t.path + "/a", pb = t.path + "/b";
  int a = open(pa.c_str(), O_WRONLY | O_CREAT, 0644);
  int b = open(pb.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(swapfd(a, b), 0);
  ASSERT_EQ(write(a, "to-b", 4), 4);
  ASSERT_EQ(write(b, "to-a", 4), 4);
  close(a);
  close(b);
  EXPECT_EQ(Sandbox::read(pa), "to-a");
  EXPECT_EQ(Sandbox::read(pb), "to-b");
}
