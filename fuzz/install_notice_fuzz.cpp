// The install script's notice parsed from arbitrary bytes: it never
// crashes, a notice it uses says exactly what one of its whole lines says
// (the state, and for a key to enrol an absolute path of printable ASCII of
// at most 1024 bytes that stands on a "key=" line), and one it refuses says
// why.
//
// Input: the notice's content.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz.h"
#include "notice.h"

namespace {

std::vector<std::string> lines_of(const std::string &s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool has_line(const std::vector<std::string> &lines, const std::string &line) {
  for (const std::string &l : lines)
    if (l == line) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string content(reinterpret_cast<const char *>(data), size);
  InstallNotice n = parse_install_notice(content);
  std::vector<std::string> lines = lines_of(content);
  switch (n.kind) {
    case InstallNotice::None:
      FUZZ_CHECK(!n.problem.empty(), "%s", "a notice refused without a reason");
      break;
    case InstallNotice::Unsigned:
      FUZZ_CHECK(n.problem.empty(), "%s", "a notice used with a problem");
      FUZZ_CHECK(has_line(lines, "secure-boot=unsigned"), "%s", "unsigned without its line");
      break;
    case InstallNotice::EnrolKey:
      FUZZ_CHECK(n.problem.empty(), "%s", "a notice used with a problem");
      FUZZ_CHECK(has_line(lines, "secure-boot=enrol-key"), "%s", "a key to enrol without its line");
      FUZZ_CHECK(!n.key.empty() && n.key[0] == '/' && n.key.size() <= 1024, "%s", "a key that is no absolute path");
      for (unsigned char c : n.key)
        FUZZ_CHECK(c >= 0x20 && c <= 0x7e, "%s", "a key with a byte that is not printable");
      FUZZ_CHECK(has_line(lines, "key=" + n.key), "%s", "a key that stands on no key= line");
      break;
  }
  return 0;
}
