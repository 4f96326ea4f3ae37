// The proxy credentials dialog, the question asked when the proxy refuses
// them, and the password entry filter.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dialog.h"
#include "keycases.h"
#include "sandbox.h"
#include "term.h"

namespace dialog_proxy_test {

using term::Term;

namespace {



const char kHeading[] = "Your proxy server requires authentication.";

}  // namespace

TEST(PasswdFilter, StoresPrintableKeysByPositionAndShowsStars) {
  struct Case {
    int ch, cursor, want;
    int storedAt;  // the byte that must now hold ch, -1 for none
  } cases[] = {
      {'a', 0, '*', 0},
      {' ', 5, '*', 5},
      {'~', 30, '*', 30},                           // the last position the buffer holds
      {'a', 31, 0, -1},                             // past it: dropped
      {128, 0, 0, -1},                              // bytes the entry would insert
      {255, 3, 0, -1},
      {NEWT_KEY_BKSPC, 4, NEWT_KEY_BKSPC, -1},      // editing and movement pass through
      {NEWT_KEY_LEFT, 2, NEWT_KEY_LEFT, -1},
      {NEWT_KEY_DELETE, 2, NEWT_KEY_DELETE, -1},
      {'\r', 1, '\r', -1},
      {127, 1, 127, -1},
      {31, 0, 31, -1},
  };
  for (const Case &k : cases) {
    char buffer[32];
    memset(buffer, '.', sizeof buffer);
    EXPECT_EQ(passwdfilter(nullptr, buffer, k.ch, k.cursor), k.want)
        << "key " << k.ch << " at " << k.cursor;
    for (int i = 0; i < 32; ++i)
      EXPECT_EQ(buffer[i], i == k.storedAt ? static_cast<char>(k.ch) : '.')
          << "byte " << i << " after key " << k.ch << " at " << k.cursor;
  }
}

TEST(PasswdFilter, EntryShowsStarsWhileTheBufferGetsTheText) {
  Sandbox sb;
  Term t(sb.kitRun({"passwdfilter"}));
  ASSERT_TRUE(t.waitFor("Password"));
  t.send("ab c");
  ASSERT_TRUE(t.waitFor("****"));
  t.send(term::kEnter);
  ASSERT_EQ(t.waitExit().code, 0);
  EXPECT_EQ(sb.kitValue("entry"), "****");
  EXPECT_EQ(sb.kitValue("stored"), "ab c");
}

TEST(ProxyDialog, TypedNameAndPasswordFillTheBufferAndOnlyStarsShow) {
  Sandbox sb;
  Term t(sb.kitRun({"getProxyUserPassInput", "Proxy login"}));
  ASSERT_TRUE(t.waitFor(kHeading));
  EXPECT_TRUE(t.contains("Proxy login"));
  // Both entries start 12 columns after their labels' start.
  auto user = t.find("User Name:");
  auto pass = t.find("Password:");
  ASSERT_GE(user.first, 0);
  ASSERT_EQ(pass.first, user.first + 1);
  EXPECT_EQ(pass.second, user.second);
  EXPECT_EQ(t.cells(user.first, user.second + 12, 4), "____") << t.dump();
  EXPECT_EQ(t.cursor(), std::make_pair(user.first, user.second + 12)) << t.dump();

  t.send("alice");
  ASSERT_TRUE(t.waitFor("alice"));
  t.send(term::kTab);
  t.send("s3cr3t!");
  ASSERT_TRUE(t.waitFor("*******"));
  EXPECT_EQ(t.cells(pass.first, pass.second + 12, 8), "*******_") << t.dump();
  EXPECT_FALSE(t.contains("s3cr3t")) << t.dump();
  t.send(term::kEnter);
  ASSERT_EQ(t.waitExit().code, 0);

  EXPECT_EQ(sb.kitValue("result"), "0");
  EXPECT_EQ(sb.kitValue("name"), "alice");
  EXPECT_EQ(sb.kitValue("password"), "s3cr3t!");
  EXPECT_EQ(sb.kitValue("name_padded"), "1");
  EXPECT_EQ(sb.kitValue("password_padded"), "1");
  EXPECT_EQ(sb.log().find("s3cr3t"), std::string::npos) << sb.log();
}

TEST(ProxyDialog, WaysOfEndingIt) {
  struct Case {
    const char *what;
    std::vector<std::string> keys;  // sent one after the other once the dialog shows
    const char *result, *untouched, *name, *password;
  } cases[] = {
      // Enter in the name field ends the dialog there.
      {"enter in name", {"bob", term::kEnter}, "0", "0", "bob", ""},
      // The password field, OK, then Cancel.
      {"cancel", {"carol", term::kTab, "pw", term::kTab, term::kTab, term::kEnter}, "-1", "1",
       "<absent>", "<absent>"},
      {"f12", {"dave", term::kTab, "pw", term::kF12}, "0", "0", "dave", "pw"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Sandbox sb;
    Term t(sb.kitRun({"getProxyUserPassInput", "Proxy"}));
    ASSERT_TRUE(t.waitFor(kHeading));
    for (const std::string &key : k.keys) t.send(key);
    term::Exit e = t.waitExit();
    ASSERT_TRUE(e.ended) << t.dump();
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(sb.kitValue("result"), k.result);
    EXPECT_EQ(sb.kitValue("untouched"), k.untouched);
    EXPECT_EQ(sb.kitValue("name"), k.name);
    EXPECT_EQ(sb.kitValue("password"), k.password);
    if (std::string(k.untouched) == "0") {
      EXPECT_EQ(sb.kitValue("name_padded"), "1");
      EXPECT_EQ(sb.kitValue("password_padded"), "1");
    }
  }
}

TEST(ProxyDialog, LongNameIsCutToItsField) {
  Sandbox sb;
  Term t(sb.kitRun({"getProxyUserPassInput", "Proxy"}));
  ASSERT_TRUE(t.waitFor(kHeading));
  std::string name;
  for (int i = 0; i < 5000; ++i) name += static_cast<char>('a' + i % 26);
  // In pieces the terminal's input queue holds, each one taken in before the next.
  for (size_t at = 0; at < name.size(); at += 250) {
    std::string piece = name.substr(at, 250);
    t.send(piece);
    std::string tail = name.substr(0, at + piece.size());
    tail = tail.substr(tail.size() - 12);
    ASSERT_TRUE(t.waitFor(tail));
  }
  t.send(term::kEnter);
  ASSERT_EQ(t.waitExit().code, 0);
  EXPECT_EQ(sb.kitValue("name_len"), "4095");
  EXPECT_EQ(sb.kitValue("name"), name.substr(0, 4095));
  EXPECT_EQ(sb.kitValue("name_padded"), "1");
  EXPECT_EQ(sb.kitValue("password_len"), "0");
}

// The password typed into the dialog leaves no copy behind in the heap or
// on the stack once the caller forgets it, whatever its length (newt grows
// an entry's buffer as the text gets longer), and the process makes no core
// dump while the dialog is open or the caller holds the password.
TEST(ProxySecret, NoCoreDumpWhileHeldAndNoCopyLeftAfter) {
  struct Case {
    size_t typed, stored;
  } cases[] = {{7, 7}, {300, 300}, {4095, 4095}, {4200, 4095}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    Sandbox sb;
    Term t(sb.kitRun({"proxySecret", std::to_string(c.typed)}));
    ASSERT_TRUE(t.waitFor(kHeading));
    t.send(term::kTab);
    std::string password;
    for (size_t i = 0; i < c.typed; ++i) password += static_cast<char>(33 + (i * 37 + 11) % 94);
    // In pieces that the terminal's input queue holds, each taken in (the
    // field drawn again, then quiet) before the next.
    for (size_t at = 0; at < password.size(); at += 250) {
      t.send(password.substr(at, 250));
      ASSERT_TRUE(t.waitFor("*******"));
    }
    // While the dialog is open the core size limit is 0.
    std::string limits = Sandbox::read("/proc/" + std::to_string(t.pid()) + "/limits");
    EXPECT_TRUE(std::regex_search(limits, std::regex(R"(Max core file size +0 )"))) << limits;
    EXPECT_FALSE(t.contains(password.substr(0, 8)));
    t.send(term::kEnter);
    ASSERT_EQ(t.waitExit().code, 0) << t.dump();
    EXPECT_EQ(sb.kitValue("result"), "0");
    EXPECT_EQ(sb.kitValue("password_len"), std::to_string(c.stored));
    EXPECT_EQ(sb.kitValue("password_ok"), "1");
    EXPECT_EQ(sb.kitValue("dumpable"), "0");
    EXPECT_EQ(sb.kitValue("core_limit"), "0");
    EXPECT_EQ(sb.kitValue("dumpable_after"), "1");
    EXPECT_EQ(sb.kitValue("core_limit_after"), sb.kitValue("core_limit_start"));
    EXPECT_EQ(sb.kitValue("heap_pieces"), "0");
    EXPECT_EQ(sb.kitValue("stack_pieces"), "0");
  }
}

// Bound at start, the program never resolves a symbol lazily in the middle
// of a call, with a password in the registers it saves.
TEST(ProxySecret, TheProgramBindsEverySymbolAtStart) {
  Sandbox sb;
  std::string cmd = "readelf -d '" + sb.program() + "'";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ASSERT_EQ(pclose(p), 0);
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\(FLAGS\) +BIND_NOW)"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\(FLAGS_1\) +Flags: NOW)"))) << out;
}

TEST(WrongProxyCredentials, NoHasTheFocusAndYesGoesOn) {
  struct Case {
    const char *what;
    std::string keys;
    const char *result;
  } cases[] = {
      {"enter", term::kEnter, "0"},
      {"yes", term::kShiftTab + term::kEnter, "1"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Sandbox sb;
    Term t(sb.kitRun({"WrongProxyCredentialsMessage"}));
    ASSERT_TRUE(t.waitFor("You entered an invalid name or password."));
    EXPECT_TRUE(t.contains("Warning"));
    EXPECT_TRUE(t.contains("Do you want to proceed without downloading a more recent version?"));
    EXPECT_TRUE(focused_on(t, " No ")) << t.dump();
    EXPECT_TRUE(t.contains(" Yes "));
    t.send(k.keys);
    ASSERT_EQ(t.waitExit().code, 0) << t.dump();
    EXPECT_EQ(sb.kitValue("result"), k.result);
  }
}

}  // namespace dialog_proxy_test
