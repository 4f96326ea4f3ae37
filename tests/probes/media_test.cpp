// Mount points of this machine's own mounts, found from a path's text; the
// device and type lookups on a small mount table, in-process through the
// path seam; the file-system
// kind probes; the unmount command's fall-back mount point.
#include <gtest/gtest.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "probe_support.h"
#include "probes.h"
#include "process.h"
#include "path_seam.h"
#include "sandbox.h"

namespace probes_media_test {

namespace fs = std::filesystem;

namespace {

// A routine's allocated answer as text, "(null)" for none; freed.
std::string owned(char *p) {
  std::string s = p ? p : "(null)";
  free(p);
  return s;
}

std::string mpoint(const char *path) { return owned(get_cd_mpoint(path)); }

}  // namespace

TEST(MountPoint, OnThisMachinesMounts) {
  if (check_directory("/proc/self") != 0 || check_directory("/dev/shm") != 0)
    GTEST_SKIP() << "needs /proc and /dev/shm";
  char shm_file[] = "/dev/shm/cvnmpXXXXXX";
  int fd = mkstemp(shm_file);
  ASSERT_GE(fd, 0);
  close(fd);
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/proc/self/status", "/proc"},
      {"/proc", "/proc"},
      {"/proc/", "/proc"},
      {shm_file, "/dev/shm"},
      {"/dev/shm", "/dev/shm"},
      {"/dev/shm/", "/dev/shm"},
      {"/", "(null)"},
      {"/etc/passwd", "(null)"},
      {"./", "(null)"},
      {".", "(null)"},
      {"/proc/cvn-not-there", "(null)"},
  };
  for (const Case &c : cases) EXPECT_EQ(mpoint(c.path.c_str()), c.want) << c.path;
  unlink(shm_file);
}

// The text is searched for in the line after the device field and must be
// followed by a blank; only the first occurrence in a line is tried.
TEST(MountTable, DeviceAndTypeLookups) {
  TempDir root;
  PathSeam seam(root.path);
  fs::create_directories(root.path + "/proc");
  const std::string table = root.path + "/proc/mounts";
  Sandbox::write(table,
                 "/dev/vda1 / ext4 rw 0 0\n"
                 "no-blank-at-all\n"
                 "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
                 "/dev/sr1 /cdrom udf ro 0 0\n"
                 "/dev/sdb1 /usb vfat\n"
                 "/dev/sdc1 /usb ntfs rw 0 0\n"
                 "/dev/sdd1 /last\n");
  struct Case {
    const char *text, *dev, *type;
  } cases[] = {
      {"/cdrom", "/dev/sr0", "iso9660"},  // /media/cdrom comes first
      {"/media/cdrom", "/dev/sr0", "iso9660"},
      {"/usb", "/dev/sdb1", "ntfs"},  // vfat ends its line: no blank after the type
      {"/last", "(null)", "(null)"},   // no blank after the mount point
      {"udf", "/dev/sr1", "ro"},       // a later field matches as well
      {"ro", "(null)", "(null)"},      // only the first "ro", inside "cdrom", is tried
      {"no-blank-at-all", "(null)", "(null)"},
      {"/dev/vda1", "(null)", "(null)"},  // the device field is not searched
      {"/mnt/cdrom", "(null)", "(null)"},
      {" /cdrom", "(null)", "(null)"},  // the device's blank is not part of the rest
      {"", "(null)", "(null)"},         // the rest never begins with a blank here
  };
  for (const Case &c : cases) {
    EXPECT_EQ(owned(get_cd_dev(c.text)), c.dev) << "device of '" << c.text << "'";
    EXPECT_EQ(owned(get_fs_type(c.text)), c.type) << "type of '" << c.text << "'";
  }
  fs::remove(table);
  EXPECT_EQ(owned(get_cd_dev("/cdrom")), "(null)") << "without a mount table";
}

TEST(FileSystemKind, OnThisMachine) {
  std::string log = build_dir() + "/scratch/fskind-" + std::to_string(getpid()) + ".log";
  log_path = log.c_str();
  // Only types that are sure: /proc and /dev/shm are never disk file
  // systems; the build directory counts as local when it is ext2/3/4.
  EXPECT_EQ(is_isofs("/proc"), 0);
  EXPECT_EQ(is_nonlocal("/proc"), 1);
  if (check_directory("/dev/shm") == 0) {
    EXPECT_EQ(is_nonlocal("/dev/shm"), 1);
  }
  struct statfs st;
  ASSERT_EQ(statfs(build_dir().c_str(), &st), 0);
  if (st.f_type == EXT4_SUPER_MAGIC) {
    EXPECT_EQ(is_nonlocal(build_dir().c_str()), 0);
    EXPECT_EQ(is_isofs(build_dir().c_str()), 0);
  }
  EXPECT_EQ(Sandbox::read(log), "");

  EXPECT_EQ(is_isofs("/cvn-not-there"), 0);
  EXPECT_EQ(is_nonlocal("/cvn-not-there"), 0);
  std::string text = Sandbox::read(log);
  log_path = nullptr;
  unlink(log.c_str());
  const std::string line = ": Can't statfs: No such file or directory /cvn-not-there.\n";
  size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(line, first + line.size()), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

// The command runs on the mount point as one word, or on the default disc
// mount point when the path has none; the result is system()'s raw status,
// and both outputs of the command go to /dev/null.
TEST(Umount, MountPointOrDefault) {
  Sandbox sb;
  const std::string stub = sb.dir + "/stub umount";
  Sandbox::write(stub,
                 "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/record\"\n"
                 "echo chatter; echo noise >&2; exit 3\n",
                 0755);
  struct Case {
    const char *path;
    std::string got;
  } cases[] = {{"./", "-l|" + sb.sysroot + "/mnt/cdrom|"},
               {"/cvn-not-there", "-l|" + sb.sysroot + "/mnt/cdrom|"},
               {"/proc/self", "-l|/proc|"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    Sandbox::Output o = kit_text(sb, {"do_umount", shell_quote(stub) + " -l", c.path});
    EXPECT_EQ(kit_value(sb, "result"), std::to_string(3 << 8));
    EXPECT_EQ(Sandbox::read(sb.dir + "/record"), c.got);
    EXPECT_EQ(o.out + o.err, "");
  }
}

// While the full screen is open, what the shells of the two routines write
// on standard error reaches the log in stamped records of its own, every
// line of it and before the command's status record; none of it runs on
// from another record. For set_param that is all of its steps' error
// output; do_umount sends both outputs of the unmount command to /dev/null,
// so only the shell's own report (a syntax error) and what a compound
// command's steps before the last write reach the log. The result stays
// the shell's raw status.
TEST(MediaErrorOutput, InStampedRecordsOfItsOwnWhileTheScreenIsOpen) {
  Sandbox sb;
  const std::string conf = sb.dir + "/conf";
  Sandbox::write(conf, "KEY=1\n", 0600);
  fs::create_directory(conf + ".tmp");  // the rewrite's copy cannot be written
  const std::string busy = sb.dir + "/busy", umount = sb.dir + "/umount";
  Sandbox::write(busy,
                 "#!/bin/sh\necho '/mnt/cdrom: in use by process 1234' >&2\n"
                 "echo '/mnt/cdrom: in use by process 5678' >&2\nexit 1\n",
                 0755);
  Sandbox::write(umount, "#!/bin/sh\necho 'umount: target is busy.' >&2\nexit 32\n", 0755);
  const std::string cdrom = shell_quote(sb.sysroot + "/mnt/cdrom") + " >/dev/null 2>&1";
  const std::string two_steps = shell_quote(busy) + "; " + shell_quote(umount);
  struct Case {
    const char *what;
    std::vector<std::string> args;   // the kit routine and its arguments
    int status;
    std::vector<std::string> lines;  // what each line of the error output holds, in order
    std::string status_record;
  } cases[] = {
      {"set_param: the rewrite fails",
       {"set_param", conf, "KEY", "2"},
       2 << 8,
       {"conf.tmp: Is a directory"},
       "execCmd: set_param " + shell_quote(conf) + " 'KEY' [2]\n"},
      {"set_param: the append fails",
       {"set_param", sb.dir + "/gone/conf", "KEY", "2"},
       2 << 8,
       {"gone/conf: Directory nonexistent"},
       "execCmd: set_param " + shell_quote(sb.dir + "/gone/conf") + " 'KEY' [2]\n"},
      {"do_umount: the shell rejects the command",
       {"do_umount", "umount -l (", "/cvn-not-there"},
       2 << 8,
       {"Syntax error"},
       "execCmd: umount -l ( " + cdrom + " [2]\n"},
      // The redirection covers the last step alone.
      {"do_umount: a first step of the command reports",
       {"do_umount", two_steps, "/cvn-not-there"},
       32 << 8,
       {"in use by process 1234", "in use by process 5678"},
       "execCmd: " + two_steps + " " + cdrom + " [32]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(sb.logFile());
    term::Term t(sb.kitRun(c.args));
    term::Exit e = t.waitExit();
    ASSERT_TRUE(e.ended) << t.dump();
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(sb.kitValue("result"), std::to_string(c.status));

    std::string text = sb.log();
    ASSERT_GT(text.size(), 26u);
    EXPECT_TRUE(text[10] == 'T' && text.compare(24, 2, ": ") == 0) << text.substr(0, 80);
    std::vector<std::string> records = split_log(text);
    std::string error_output;
    size_t last_error = 0, status_at = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      if (records[i] == c.status_record) status_at = i;
      if (!installer_record(records[i])) {
        error_output += records[i];
        last_error = i;
        continue;
      }
      for (const std::string &l : c.lines) EXPECT_EQ(records[i].find(l), std::string::npos) << records[i];
    }
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < error_output.size(); at = end + 1) {
      end = error_output.find('\n', at);
      ASSERT_NE(end, std::string::npos) << error_output;  // every line whole
      lines.push_back(error_output.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), c.lines.size()) << text;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_NE(lines[i].find(c.lines[i]), std::string::npos) << lines[i];
    EXPECT_GT(status_at, last_error) << text;
  }
}

}  // namespace probes_media_test
