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

#include "probes.h"
#include "process.h"
#include "sandbox.h"

namespace process_fileutil_test {

namespace fs = std::filesystem;

namespace {

struct Free {
  void operator()(char *p) const { free(p); }
};
using Str = std::unique_ptr<char, Free>;

std::string str(const Str &s) { return s ? std::string(s.get()) : std::string("(null)"); }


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

namespace {

// The log's messages, without their time prefixes.
std::vector<std::string> messages(const std::string &log_file) {
  std::vector<std::string> out;
  std::string text = Sandbox::read(log_file);
  const std::string sep = ": ";
  size_t at = 0;
  // Each record starts with a 24-character time stamp followed by ": ".
  while (at < text.size()) {
    size_t from = at + 24 + sep.size();
    size_t next = text.find("\n20", from);
    size_t to = next == std::string::npos ? text.size() : next + 1;
    out.push_back(text.substr(from, to - from));
    at = to;
  }
  return out;
}

// Logs into a file of its own for one block.
struct LogTo {
  std::string file;
  explicit LogTo(const std::string &f) : file(f) { log_path = file.c_str(); }
  ~LogTo() { log_path = nullptr; }
};

bool canary_anywhere(const std::string &dir) {
  for (const auto &e : fs::recursive_directory_iterator(dir))
    if (e.path().filename() == "canary") return true;
  return false;
}

}  // namespace

// Every routine that builds a command line, with names that a shell would
// read as syntax or options: each reaches the tool as the name itself, and
// no injected command ever runs (it would leave a file called canary).
TEST(CommandLines, HostileNamesStayNames) {
  const std::vector<std::string> names = {
      "two  blanks", "it's", "say \"hi\"", "$(touch canary)", "`touch canary`",
      "a;touch canary", "a|touch canary", "a&touch canary", "new\nline;touch canary",
      "-rf", "--version", "back\\slash\\", "star*", "'; touch canary; '",
      "\"; touch canary; \"", "host:file", "-",
  };
  TempDir t;
  InDir in(t.path);
  Sandbox::write(t.path + "/stub.sh",
                 "#!/bin/sh\nprintf '%s' \"$#:$1\" > \"$(dirname \"$0\")/record\"\n", 0755);
  const std::string stub = shell_quote(t.path + "/stub.sh");
  // From the scratch directory up to the root, for a path that walks back
  // down into /proc.
  size_t depth = 0;
  for (fs::path p = fs::canonical(t.path); p != p.root_path(); p = p.parent_path()) ++depth;
  fs::create_directory("archive-member");
  ASSERT_EQ(system("tar -czf safe.tgz archive-member && rmdir archive-member"), 0);

  for (const std::string &n : names) {
    SCOPED_TRACE("name: " + n);
    const char *name = n.c_str();
    ASSERT_EQ(makedir(name), 0);
    EXPECT_EQ(check_directory(name), 0);

    Sandbox::write("./" + n + ".f", "data of " + n);
    EXPECT_EQ(copy_file((n + ".f").c_str(), (n + ".copy").c_str()), 0);
    EXPECT_EQ(Sandbox::read("./" + n + ".copy"), "data of " + n);

    fs::create_directory("./" + n + ".d");
    std::string entry = n + ".f";
    const char *list[] = {entry.c_str(), nullptr};
    EXPECT_EQ(copy_files_array(list, (n + ".d").c_str()), 0);
    EXPECT_EQ(Sandbox::read("./" + n + ".d/" + n + ".f"), "data of " + n);

    // The archive lies in the directory it is extracted into.
    fs::create_directory("./" + n + ".x");
    fs::copy_file("safe.tgz", "./" + n + ".x/" + n + ".tgz");
    EXPECT_EQ(untar((n + ".tgz").c_str(), (n + ".x").c_str()), 0);
    EXPECT_EQ(check_directory(("./" + n + ".x/archive-member").c_str()), 0);

    std::string walk = n;
    for (size_t i = 0; i <= depth; ++i) walk += "/..";
    walk += "/proc";
    fs::remove("record");
    EXPECT_EQ(do_umount(stub.c_str(), walk.c_str()), 0);
    EXPECT_EQ(Sandbox::read("record"), "1:./" + walk);

    std::string conf = n + ".conf", key = "K" + n;
    ASSERT_EQ(set_param(conf.c_str(), key.c_str(), name), 0);
    std::string first = key + "=" + n + "\n";
    EXPECT_EQ(Sandbox::read("./" + conf), first);
    ASSERT_EQ(set_param(conf.c_str(), key.c_str(), ("v2" + n).c_str()), 0);
    // A key with a newline in it can never begin a line: it is appended.
    std::string second = key + "=v2" + n + "\n";
    EXPECT_EQ(Sandbox::read("./" + conf), n.find('\n') == std::string::npos ? second : first + second);

    EXPECT_EQ(removedir(name), 0);
    EXPECT_FALSE(fs::exists("./" + n));
    EXPECT_EQ(remove_directory((n + ".d").c_str()), 0);
    EXPECT_FALSE(fs::exists("./" + n + ".d"));
    EXPECT_FALSE(canary_anywhere(t.path));
  }
}

TEST(CommandLines, CopyFilesArrayWalk) {
  TempDir t;
  LogTo log(t.path + "/log");
  InDir in(t.path);
  for (const char *f : {"a", "b", "c"}) Sandbox::write(std::string("./") + f, f);
  fs::create_directories("one");
  fs::create_directories("two/b");  // copying b there fails: a directory of that name

  const char *empty[] = {nullptr};
  EXPECT_EQ(copy_files_array(empty, "one"), 0);
  EXPECT_TRUE(messages(log.file).empty());

  const char *skip[] = {"a", "missing", "one", "c", nullptr};
  EXPECT_EQ(copy_files_array(skip, "one"), 0);
  EXPECT_EQ(Sandbox::read("one/a"), "a");
  EXPECT_EQ(Sandbox::read("one/c"), "c");
  EXPECT_EQ(messages(log.file),
            (std::vector<std::string>{"execCmd: /bin/cp -- 'a' 'one' [0]\n",
                                      "execCmd: /bin/cp -- 'c' 'one' [0]\n"}));

  const char *stop[] = {"a", "b", "c", nullptr};
  EXPECT_EQ(copy_files_array(stop, "two"), 1);
  EXPECT_TRUE(fs::exists("two/a"));
  EXPECT_FALSE(fs::exists("two/c"));
}

// A directory that cannot be entered gets nothing, and neither does the
// current one.
TEST(CommandLines, UntarNeedsItsDirectory) {
  TempDir t;
  InDir in(t.path);
  fs::create_directory("archive-member");
  ASSERT_EQ(system("tar -czf safe.tgz archive-member && rmdir archive-member"), 0);
  EXPECT_NE(untar((t.path + "/safe.tgz").c_str(), "no-such-dir"), 0);
  EXPECT_FALSE(fs::exists("archive-member"));
  fs::create_directory("sub");
  // A relative archive is found from the directory it is extracted into.
  EXPECT_NE(untar("safe.tgz", "sub"), 0);
  EXPECT_EQ(untar("../safe.tgz", "sub"), 0);
  EXPECT_TRUE(fs::exists("sub/archive-member"));
}

}  // namespace process_fileutil_test
