// A test whose log records go to a file of its own in a scratch directory.
#ifndef CVN_TEST_LOGFILE_H
#define CVN_TEST_LOGFILE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"
#include "sandbox.h"

class LogFileTest : public testing::Test {
 protected:
  void SetUp() override { log_path = file_.c_str(); }
  void TearDown() override { log_path = nullptr; }
  std::vector<std::string> records() const { return split_log(Sandbox::read(file_)); }

  TempDir scratch_;
  std::string dir_ = scratch_.path;
  std::string file_ = dir_ + "/install.log";
};

#endif
