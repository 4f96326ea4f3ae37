// The compiled catalogues in the build's package, read entry by entry: one
// for every language of po/LINGUAS, and every translation keeps what the
// program relies on: the blanks and line breaks at both ends of its key
// (button labels and texts are laid out with them), its printf conversions
// in the same order (the arguments are passed in that order, and a stray
// conversion in a text that is used as a format would read garbage), and
// the names of the products, which are never translated.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox.h"

namespace catalogue_catalogue_test {

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string key, text;
};

// A GNU .mo file: a header of 32-bit words (magic, revision, count, the
// offsets of the key and translation tables), then per entry a length and
// an offset into the file. Entry 0 with the empty key is the catalogue's
// header.
std::vector<Entry> read_mo(const std::string &path) {
  std::string data = Sandbox::read(path);
  auto word = [&](size_t at) {
    uint32_t w = 0;
    if (at + 4 <= data.size()) memcpy(&w, data.data() + at, 4);
    return w;
  };
  auto string_at = [&](uint32_t table, uint32_t i) {
    uint32_t len = word(table + 8 * i), off = word(table + 8 * i + 4);
    return off + len <= data.size() ? data.substr(off, len) : std::string("<outside the file>");
  };
  std::vector<Entry> out;
  if (word(0) != 0x950412de) return out;
  uint32_t n = word(8), keys = word(12), texts = word(16);
  for (uint32_t i = 0; i < n; ++i) out.push_back({string_at(keys, i), string_at(texts, i)});
  return out;
}

std::vector<std::string> linguas() {
  std::istringstream in(Sandbox::read(source_dir() + "/po/LINGUAS"));
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    for (std::string w; words >> w;) out.push_back(w);
  }
  return out;
}

std::string leading(const std::string &s) { return s.substr(0, s.find_first_not_of(" \n")); }

std::string trailing(const std::string &s) {
  size_t last = s.find_last_not_of(" \n");
  return last == std::string::npos ? s : s.substr(last + 1);
}

std::vector<std::string> conversions(const std::string &s) {
  static const std::regex conv(
      R"(%(\d+\$)?[-+ #0']*(\*|\d+)?(\.(\*|\d+))?(hh|h|ll|l|L|j|z|t)?[diouxXeEfFgGaAcspn%])");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(s.begin(), s.end(), conv); it != std::sregex_iterator(); ++it)
    out.push_back(it->str());
  return out;
}

int count(const std::string &s, const std::string &what) {
  int n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

std::string shown(const std::string &s) { return testing::PrintToString(s); }

TEST(Catalogue, OneForEveryLanguageOfTheList) {
  std::set<std::string> built;
  for (const auto &d : fs::directory_iterator(build_dir() + "/package/resources"))
    if (fs::is_regular_file(d.path() / "LC_MESSAGES/install.mo"))
      built.insert(d.path().filename().string());
  std::vector<std::string> list = linguas();
  EXPECT_EQ(built, std::set<std::string>(list.begin(), list.end()));
  EXPECT_GE(list.size(), 3u);
}

TEST(Catalogue, TranslationsKeepBlanksConversionsAndNames) {
  const char *names[] = {"Corvane Tools", "Corvane", "Ternwell Containers", "Xen", "GNU/Linux"};
  for (const std::string &lang : linguas()) {
    SCOPED_TRACE(lang);
    std::vector<Entry> entries =
        read_mo(build_dir() + "/package/resources/" + lang + "/LC_MESSAGES/install.mo");
    ASSERT_GT(entries.size(), 1u) << "no entries";
    for (const Entry &e : entries) {
      if (e.key.empty()) continue;
      SCOPED_TRACE(shown(e.key));
      EXPECT_FALSE(e.text.empty());
      EXPECT_EQ(shown(leading(e.text)), shown(leading(e.key))) << shown(e.text);
      EXPECT_EQ(shown(trailing(e.text)), shown(trailing(e.key))) << shown(e.text);
      EXPECT_EQ(conversions(e.text), conversions(e.key)) << shown(e.text);
      for (const char *name : names)
        EXPECT_EQ(count(e.text, name), count(e.key, name)) << name << " in " << shown(e.text);
    }
  }
}

}  // namespace

}  // namespace catalogue_catalogue_test
