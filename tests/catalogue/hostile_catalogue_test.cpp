// A catalogue is input: a translation whose printf conversions differ from
// its key's is not used, a locale variable never leads to a catalogue
// outside the package's resources, and a broken catalogue file neither
// crashes the run nor changes its texts.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common.h"
#include "flow.h"
#include "runtexts.h"
#include "sandbox.h"
#include "term.h"

namespace catalogue_hostile_catalogue_test {

namespace {

TEST(Conversions, AreComparedByCountKindAndOrder) {
  struct Case {
    const char *original, *translation;
    bool same;
  } cases[] = {
      {"%s Installer", "Installationsprogramm für %s", true},
      {"%s of %d", "%2$d: %1$s", true},                // reordered by position
      {"%s of %d", "%d of %s", false},                 // reordered without
      {"%s Installer", "%s %s Installer", false},      // one more
      {"%s Installer", "Installer", false},            // one fewer
      {"%d files", "%s files", false},                 // another kind
      {"%d files", "%ld files", false},                // another size
      {"%s", "%n%s", false},                           // a write
      {"%s", "%1$s %1$s", true},                       // one argument twice
      {"%1$s %3$s", "%1$s %3$s", false},               // a gap in the positions
      {"%s %s", "%1$s %s", false},                     // positions and plain mixed
      {"%.*s", "%.*s", true},
      {"%.*s", "%s", false},                           // the precision is an argument
      {"  0%", "  0%", true},                          // a plain '%' at the end
      {"100%% done: %s", "%s : 100 %% fait", true},
      {"%m", "error: %m", true},                       // no argument
      {"%04o", "%o", true},                            // flags and width are no arguments
  };
  for (const Case &c : cases)
    EXPECT_EQ(same_conversions(c.original, c.translation), c.same)
        << c.original << " | " << c.translation;
}

TEST(LocaleEnvironment, LosesWhatNamesAPath) {
  struct Case {
    const char *name, *value, *after;  // after: null when the variable goes
  } cases[] = {
      {"LANGUAGE", "de:fr", "de:fr"},
      {"LANGUAGE", "../../tmp/evil", nullptr},
      {"LANGUAGE", "de:../../tmp/evil:fr", "de:fr"},
      {"LANGUAGE", "de:/tmp/evil", "de"},
      {"LANGUAGE", "..", nullptr},
      {"LC_ALL", "de_DE.UTF-8", "de_DE.UTF-8"},
      {"LC_ALL", "../../tmp/evil", nullptr},
      {"LC_MESSAGES", "/tmp/evil", nullptr},
      {"LANG", "de..x", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    const char *before = getenv(c.name);
    std::string saved = before != nullptr ? before : "";
    setenv(c.name, c.value, 1);
    guard_locale_environment();
    const char *now = getenv(c.name);
    if (c.after == nullptr)
      EXPECT_EQ(now, nullptr) << now;
    else
      EXPECT_STREQ(now, c.after);
    if (before != nullptr)
      setenv(c.name, saved.c_str(), 1);
    else
      unsetenv(c.name);
  }
}

// The welcome title and the header as a hostile catalogue would have them.
const char kHostilePo[] =
    "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
    "msgid \"%s Installer\"\nmsgstr \"EVIL %s %s %s %s %s %s %s %s %s %s %n\"\n\n"
    "msgid \"%s Installer. %s\"\nmsgstr \"EVIL %s %s %s %s %s %s %s %s\"\n";

void compile(const std::string &po, const std::string &mo) {
  Sandbox::write(mo + ".po", po);
  std::string cmd = "msgfmt -o '" + mo + "' '" + mo + ".po'";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

enum class Catalogue {
  ExtraConversionsInThePackage,  // resources/xx: the package's own place
  OutsideThePackage,             // LANGUAGE leads up and out to it
  Truncated,                     // the German catalogue, cut short
  Garbage,                       // the magic number, then noise
};

TEST(HostileCatalogue, NeitherCrashesTheRunNorChangesItsTexts) {
  struct Case {
    const char *name;
    Catalogue kind;
  } cases[] = {
      {"extra conversions in the package", Catalogue::ExtraConversionsInThePackage},
      {"outside the package", Catalogue::OutsideThePackage},
      {"truncated", Catalogue::Truncated},
      {"garbage", Catalogue::Garbage},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    std::string language = "xx";
    std::string mo = sb.package + "/resources/xx/LC_MESSAGES/install.mo";
    switch (c.kind) {
      case Catalogue::ExtraConversionsInThePackage: compile(kHostilePo, mo); break;
      case Catalogue::OutsideThePackage:
        // From <sandbox>/package/installer/../resources up to / and down.
        compile(kHostilePo, sb.dir + "/evil/LC_MESSAGES/install.mo");
        language = "../../../../../../../../../../../../../../.." + sb.dir + "/evil";
        break;
      case Catalogue::Truncated: {
        std::string de = Sandbox::read(sb.package + "/resources/de/LC_MESSAGES/install.mo");
        ASSERT_GT(de.size(), 200u);
        Sandbox::write(mo, de.substr(0, 200));
        break;
      }
      case Catalogue::Garbage: {
        std::string noise = "\xde\x12\x04\x95";
        for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 7919 + 13) & 0xff);
        Sandbox::write(mo, noise);
        break;
      }
    }
    term::Term t(sb.run({"LANGUAGE=" + language, "CVN_PM_CHECK=0"}));
    testing::AssertionResult welcome = t.waitFor(runtext::kWelcome);
    EXPECT_TRUE(welcome) << t.dump();
    if (!welcome) continue;
    EXPECT_TRUE(t.contains("┤ Corvane Tools Installer ├")) << t.dump();
    EXPECT_TRUE(t.contains("Corvane Tools Installer. Copyright")) << t.dump();
    EXPECT_FALSE(t.contains("EVIL")) << t.dump();
    t.send(term::kTab);
    t.send(term::kEnter);
    EXPECT_TRUE(t.waitFor(runtext::kSure)) << t.dump();
    t.send(term::kTab);
    t.send(term::kEnter);
    term::Exit e = t.waitExit();
    EXPECT_TRUE(e.ended && e.code == 0) << "status " << e.code << " signal " << e.signal;
  }
}

}  // namespace

}  // namespace catalogue_hostile_catalogue_test
