// What kind of file a path names, links followed or not.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "process.h"
#include "sandbox.h"

namespace process_filekind_test {

namespace fs = std::filesystem;

// Plants a file, a directory and links in a scratch directory, then puts each path to three
// checks: check_file and check_directory judge a link by its target, while check_file_symlink
// accepts a regular file or the link itself.
TEST(FileKind, EveryKindOfPath) {
  TempDir scratch;
  const std::string &d = scratch.path;
  Sandbox::write(d + "/file", "x");
  fs::create_directory(d + "/dir");
  fs::create_symlink(d + "/file", d + "/link-file");
  fs::create_symlink(d + "/dir", d + "/link-dir");
  // Nothing creates the target, so only check_file_symlink answers 0 here; "missing", never
  // planted, gets 1 from all three.
  fs::create_symlink(d + "/gone", d + "/dangling");
  struct Case {
    const char *name;
    int file, symlink, directory;  // 0 = yes, 1 = no
  } cases[] = {
      {"file", 0, 0, 1},      {"dir", 1, 1, 0},      {"link-file", 0, 0, 1},
      {"link-dir", 1, 0, 0},  {"dangling", 1, 0, 1}, {"missing", 1, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = d + "/" + c.name;
    EXPECT_EQ(check_file(p.c_str()), c.file);
    EXPECT_EQ(check_file_symlink(p.c_str()), c.symlink);
    EXPECT_EQ(check_directory(p.c_str()), c.directory);
  }
}

}  // namespace process_filekind_test
