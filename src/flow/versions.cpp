// The package's and the installed copy's versions: read from their VERSION
// files without trusting another user's file, and ordered as Debian orders
// versions.
#include "versions.h"

#include <string>

#include "common.h"
#include "paths.h"
#include "process.h"
#include "rootfile.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A character's weight among non-digits: "~" before the end (and before
// everything), letters before the other characters.
int weight(char c) {
  if (c == '\0' || is_digit(c)) return 0;
  if (is_letter(c)) return static_cast<unsigned char>(c);
  if (c == '~') return -1;
  return static_cast<unsigned char>(c) + 256;
}

// One part (the upstream version or the revision), as dpkg compares it.
int compare_part(const std::string &as, const std::string &bs) {
  const char *a = as.c_str(), *b = bs.c_str();
  while (*a != '\0' || *b != '\0') {
    while ((*a != '\0' && !is_digit(*a)) || (*b != '\0' && !is_digit(*b))) {
      int wa = weight(*a), wb = weight(*b);
      if (wa != wb) return wa < wb ? -1 : 1;
      ++a;
      ++b;
    }
    while (*a == '0') ++a;
    while (*b == '0') ++b;
    int first = 0;
    while (is_digit(*a) && is_digit(*b)) {
      if (first == 0) first = *a - *b;
      ++a;
      ++b;
    }
    if (is_digit(*a)) return 1;
    if (is_digit(*b)) return -1;
    if (first != 0) return first < 0 ? -1 : 1;
  }
  return 0;
}

void split(const char *v, std::string *upstream, std::string *revision) {
  std::string s = v != nullptr ? v : "";
  size_t dash = s.rfind('-');
  *upstream = dash == std::string::npos ? s : s.substr(0, dash);
  *revision = dash == std::string::npos ? "" : s.substr(dash + 1);
}

bool version_character(char c) {
  return is_digit(c) || is_letter(c) || c == '.' || c == '+' || c == '~' || c == '-';
}

// What makes the text no version, or "".
std::string version_problem(const std::string &text) {
  if (text.size() > static_cast<size_t>(kMaxVersion))
    return "it is longer than " + std::to_string(kMaxVersion) + " characters";
  if (text.empty()) return "it is empty";
  for (char c : text)
    if (!version_character(c)) return "it holds a character that no version has";
  return "";
}

std::string replaced;

}  // namespace

int version_compare(const char *a, const char *b) {
  std::string ua, ra, ub, rb;
  split(a, &ua, &ra);
  split(b, &ub, &rb);
  int c = compare_part(ua, ub);
  return c != 0 ? c : compare_part(ra, rb);
}

std::string version_read(const char *path) {
  // One line end may follow the version; one byte more, and the text is
  // said to be too long rather than the file too large.
  std::string content, why;
  if (read_roots_file(path, kMaxVersion + 2, &content, &why)) {
    if (!content.empty() && content.back() == '\n') content.pop_back();
    why = version_problem(content);
  }
  if (!why.empty()) {
    write_log("The version file %s is not read: %s.\n", path, why.c_str());
    return "";
  }
  return content;
}

std::string package_version(void) { return version_read("VERSION"); }

std::string installed_version(void) { return version_read(sys_path(SysPath::InstalledVersion)); }

VersionStep version_step(const std::string &installed, const std::string &package) {
  if (installed.empty() || package.empty()) return VersionStep::Unknown;
  int c = version_compare(package.c_str(), installed.c_str());
  if (c > 0) return VersionStep::Newer;
  if (c < 0) return VersionStep::Older;
  return VersionStep::Same;
}

std::string version_shown(const std::string &version) {
  return version.empty() ? std::string(_("unknown")) : version;
}

void version_note_replaced(const std::string &version) { replaced = version; }

const std::string &version_replaced(void) { return replaced; }
