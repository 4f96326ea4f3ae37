// The run from the welcome screen to the finish screen, driven on a pty.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "sandbox.h"
#include "term.h"

namespace fs = std::filesystem;
using term::Term;

namespace {

const char kWelcomeTitle[] = "Corvane Tools Installer";

}  // namespace

TEST(Run, WelcomeScreenShowsItsTitleAndText) {
  Sandbox sb;
  Term t(sb.run());
  ASSERT_TRUE(t.waitFor("Welcome to Corvane Tools Installer!"));
  EXPECT_TRUE(t.contains(kWelcomeTitle));
  for (const char *line : {"Information on installing Corvane Tools is available in",
                           "Click \"Next\" to start the installation process.",
                           "Click \"Cancel\" at any moment to stop installing."})
    EXPECT_TRUE(t.contains(line)) << line << "\n" << t.dump();
  EXPECT_TRUE(t.contains("Next >"));
  EXPECT_TRUE(t.contains("Cancel"));
}
