// The command lines of the package's two programs, the installer and the
// installed corvane-tools-version: what --help says (the options, every
// exit code, the log) and that a wrong command line is a usage error with
// status 64, every line within the 80 columns of a console, in every
// language of the installer's catalogue.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox.h"

namespace package_help_test {

namespace {

constexpr const char *kLog = "/var/log/corvane-tools-install.log";

// Columns of a line as a console shows it: one a character, the texts
// being Latin and Cyrillic (no wide or combining characters).
size_t columns(const std::string &line) {
  size_t n = 0;
  for (unsigned char c : line)
    if ((c & 0xc0) != 0x80) ++n;
  return n;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// An entry of the help's tables: two blanks, the option or code, a blank.
bool lists(const std::string &text, const std::string &item) {
  for (const std::string &line : lines_of(text))
    if (line.rfind("  " + item + " ", 0) == 0) return true;
  return false;
}

enum class Program { Installer, VersionTool };

TEST(Help, BothProgramsNameTheirOptionsExitCodesAndLogWithin80Columns) {
  const std::string usage_installer = "Usage: cvnguestinstall [--help | --version]";
  const std::string usage_tool = "Usage: corvane-tools-version [--help | --version]";
  const std::vector<std::string> installer_codes = {"0", "1", "2", "64", "65", "75", "128+N"};
  const std::vector<std::string> tool_codes = {"0", "1", "64"};
  struct Case {
    Program program;
    std::vector<std::string> args;
    std::string lang;  // LANGUAGE; "" for the original texts
    int status;
    bool help;             // the whole help on standard output, else a refusal
    std::string refused;   // the argument a refusal names
  } cases[] = {
      {Program::Installer, {"--help"}, "", 0, true, ""},
      {Program::Installer, {"--help"}, "de", 0, true, ""},
      {Program::Installer, {"--help"}, "fr", 0, true, ""},
      {Program::Installer, {"--help"}, "ru", 0, true, ""},
      {Program::Installer, {"-h"}, "", 64, false, "-h"},
      {Program::Installer, {"--bogus"}, "de", 64, false, "--bogus"},
      {Program::Installer, {"--bogus"}, "fr", 64, false, "--bogus"},
      {Program::Installer, {"--bogus"}, "ru", 64, false, "--bogus"},
      {Program::Installer, {"--help", "extra"}, "", 64, false, "extra"},
      {Program::VersionTool, {"--help"}, "", 0, true, ""},
      {Program::VersionTool, {"--bogus"}, "", 64, false, "--bogus"},
      {Program::VersionTool, {"--help", "extra"}, "", 64, false, "extra"},
      {Program::VersionTool, {"--version", "extra"}, "", 64, false, "extra"},
  };
  std::string original_help;  // the installer's, to tell a translation from it
  for (const Case &c : cases) {
    bool installer = c.program == Program::Installer;
    SCOPED_TRACE((installer ? "cvnguestinstall " : "corvane-tools-version ") +
                 testing::PrintToString(c.args) + " " + c.lang);
    Sandbox sb;
    std::vector<std::string> argv;
    if (installer) {
      argv = {sb.program()};
    } else {
      // Its help and refusals read nothing of the system: run from the
      // source tree, as the payload ships it.
      argv = {"/bin/sh", source_dir() + "/pkgscripts/payload/usr/bin/corvane-tools-version"};
    }
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::vector<std::string> env;
    if (!c.lang.empty()) env.push_back("LANGUAGE=" + c.lang);
    Sandbox::Output o = sb.exec(argv, env);
    EXPECT_EQ(o.status, c.status) << o.out << o.err;

    const std::string &text = c.help ? o.out : o.err;
    EXPECT_EQ(c.help ? o.err : o.out, "") << "the other stream";
    ASSERT_FALSE(text.empty());
    // The sandbox build's log lies under its sysroot; the production
    // build's has no prefix, and that is the line a console shows.
    std::string shown = text;
    for (size_t at; installer && (at = shown.find(sb.sysroot)) != std::string::npos;)
      shown.erase(at, sb.sysroot.size());
    for (const std::string &line : lines_of(shown))
      EXPECT_LE(columns(line), 80u) << "too wide: " << line;

    // The usage line comes first in a help and second in a refusal, its
    // words translated but not the command line itself.
    const std::string &usage = installer ? usage_installer : usage_tool;
    std::vector<std::string> lines = lines_of(text);
    size_t at_usage = c.help ? 0 : 1;
    ASSERT_GT(lines.size(), at_usage) << text;
    if (c.lang.empty()) {
      EXPECT_EQ(lines[at_usage], usage);
    } else {
      EXPECT_NE(lines[at_usage].find(usage.substr(usage.find(':') + 2)), std::string::npos)
          << lines[at_usage];
    }

    if (c.help) {
      if (installer && c.lang.empty()) original_help = text;
      if (installer && !c.lang.empty()) {
        EXPECT_NE(text, original_help) << "not translated";
      }
      EXPECT_TRUE(lists(text, "--help")) << text;
      EXPECT_TRUE(lists(text, "--version")) << text;
      for (const std::string &code : installer ? installer_codes : tool_codes)
        EXPECT_TRUE(lists(text, code)) << "exit code " << code << " unnamed:\n" << text;
      EXPECT_NE(shown.find(kLog), std::string::npos) << "the log unnamed:\n" << text;
    } else {
      // The argument that was not understood, named first.
      EXPECT_NE(lines[0].find(c.lang.empty() ? "\"" + c.refused + "\"" : c.refused),
                std::string::npos)
          << lines[0];
    }
    if (installer) {
      EXPECT_FALSE(std::filesystem::exists(sb.logFile())) << "nothing logged";
    }
  }
}

}  // namespace

}  // namespace package_help_test
