// Inputs that the parsers' fuzz targets found or that their models made
// plain: a configuration file whose last byte is a NUL, and mount-table
// lines whose device or type field is empty.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "probes.h"
#include "sandbox.h"

namespace probes_parsers_test {

namespace fs = std::filesystem;

namespace {

TEST(SetParamBytes, TheNewLineStandsOnItsOwnAfterALastNulByte) {
  struct Case {
    std::string before, after;
  } cases[] = {
      {std::string("\0", 1), std::string("\0\nK=v\n", 6)},
      {std::string("A=1\0", 4), std::string("A=1\0\nK=v\n", 9)},
      {std::string("A=\0\n", 4), std::string("A=\0\nK=v\n", 8)},
  };
  fs::create_directories(build_dir() + "/scratch");
  std::string tmpl = build_dir() + "/scratch/nulXXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  for (const Case &c : cases) {
    std::string file = tmpl + "/conf";
    Sandbox::write(file, c.before);
    EXPECT_EQ(set_param(file.c_str(), "K", "v"), 0);
    EXPECT_EQ(Sandbox::read(file), c.after) << testing::PrintToString(c.before);
  }
  fs::remove_all(tmpl);
}

TEST(MountLine, AnEmptyFieldIsAnAnswer) {
  struct Case {
    const char *line, *text, *device, *type;  // null: no answer
  } cases[] = {
      {"/dev/sr0 /media/cdrom iso9660 ro 0 0\n", "/media/cdrom", "/dev/sr0", "iso9660"},
      {" /mnt vfat rw\n", "/mnt", "", "vfat"},     // no device before the first blank
      {"/dev/x /mnt  rw\n", "/mnt", "/dev/x", ""},  // two blanks: an empty type
      {"/dev/x /mnt vfat\n", "/mnt", "/dev/x", nullptr},  // no blank ends the type
      {"/dev/x /mnt\n", "/mnt", nullptr, nullptr},
      {"nodevice\n", "nodevice", nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    char *device = mount_line_device(c.line, c.text);
    char *type = mount_line_fs_type(c.line, c.text);
    if (c.device == nullptr) {
      EXPECT_EQ(device, nullptr);
    } else {
      ASSERT_NE(device, nullptr);
      EXPECT_STREQ(device, c.device);
    }
    if (c.type == nullptr) {
      EXPECT_EQ(type, nullptr);
    } else {
      ASSERT_NE(type, nullptr);
      EXPECT_STREQ(type, c.type);
    }
    free(device);
    free(type);
  }
}

}  // namespace

}  // namespace probes_parsers_test
