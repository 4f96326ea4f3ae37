// The shared text helpers, the signal handlers' number and writer, the
// version constant and the action names.
#include "common.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

// Formatting runs through vstrfmt, which strfmt and textfmt call; textfmt and bounded_text then
// share one cut to the screen limit. The two signal helpers stay apart from that path and work in
// the caller's memory, without allocating. A translation passes two gates in cvn_gettext: the
// file-wide distrust flag, then a comparison of the argument lists that format_arguments reads
// from the key and the translation. If either gate refuses it, the caller gets the key.
const char *const cvn_version = CVN_VERSION;

std::string vstrfmt(const char *fmt, va_list ap) {
  va_list copy;
  // Formatting uses up a va_list, so the measuring pass takes a copy and leaves ap fresh for the
  // second pass.
  va_copy(copy, ap);
  char small[256];
  int n = vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // The count leaves out the NUL: 255 bytes still fit here, while 256 need the heap buffer of 257.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
  std::vector<char> big(static_cast<size_t>(n) + 1);
  vsnprintf(big.data(), big.size(), fmt, ap);
  return std::string(big.data(), n);
}

std::string strfmt(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vstrfmt(fmt, ap);
  va_end(ap);
  return s;
}

namespace {

std::string cut_to_text_max(std::string s) {
  if (s.size() > kTextMax) s.resize(kTextMax);
  return s;
}

}  // namespace

std::string textfmt(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vstrfmt(fmt, ap);
  va_end(ap);
  return cut_to_text_max(std::move(s));
}

std::string bounded_text(const char *text) { return cut_to_text_max(text != nullptr ? text : ""); }

size_t signal_safe_number(char *out, long value, int width) {
  // At most 22 digits, a sign and the NUL fill the 24 bytes that out must hold, whatever the
  // width.
  char digits[24];
  int n = 0;
  // Negating as unsigned gives the right magnitude even for LONG_MIN, where -value would overflow.
  unsigned long v = value < 0 ? 0ul - static_cast<unsigned long>(value)
                              : static_cast<unsigned long>(value);
  // Digits come lowest first, and zero still yields one. For -7 with width 3 this gathers "700",
  // which is written backwards as "-007".
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n < width && n < 22) digits[n++] = '0';
  size_t k = 0;
  if (value < 0) out[k++] = '-';
  while (n > 0) out[k++] = digits[--n];
  out[k] = '\0';
  return k;
}

void signal_safe_write_all(int fd, const char *p, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    len -= static_cast<size_t>(n);
  }
}

std::string shell_quote(const std::string &word) {
  std::string q = "'";
  for (char c : word) {
    // Nothing can be escaped inside single quotes, so the quote closes, an escaped one follows,
    // and a new one opens: it's becomes 'it'\''s'.
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  q += '\'';
  return q;
}

std::string shell_word(const std::string &word) {
  // An empty word must be quoted, or it would vanish from the command line.
  bool plain = !word.empty() && word[0] != '-';
  for (char c : word) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '/' || c == '.' || c == '_' || c == '+' || c == '-';
    if (!ok) plain = false;
  }
  return plain ? word : shell_quote(word);
}

namespace {

// The arguments that a printf format asks for, one kind each in argument
// order ("ld", "s", "f" …); false for a format that printf must not get
// (a %n, positions mixed with plain conversions, a gap in the positions).
bool format_arguments(const char *s, std::vector<std::string> *kinds) {
  std::vector<std::string> positional;
  int mode = 0;  // 1 plain, 2 positional
  for (const char *p = s; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '\0') break;  // a plain '%' at the end
    if (*p == '%') continue;
    const char *q = p;
    unsigned n = 0;
    while (*q >= '0' && *q <= '9' && n < 1000) n = n * 10 + static_cast<unsigned>(*q++ - '0');
    // Digits are a position when "$" follows, as in "%2$s"; otherwise p has not moved and they are
    // read again below as flags or width, as in "%20s".
    bool at = q > p && *q == '$';
    if (at) {
      if (n == 0) return false;
      p = q + 1;
    }
    int m = at ? 2 : 1;
    if (mode != 0 && mode != m) return false;
    mode = m;
    std::vector<std::string> here;
    while (*p != '\0' && strchr("-+ #0'I", *p) != nullptr) ++p;
    for (int part = 0; part < 2; ++part) {  // the width, then the precision
      if (part == 1) {
        if (*p != '.') break;
        ++p;
      }
      if (*p == '*') {
        if (at) return false;  // "*m$" is not worth the reading
        // A star takes an int ahead of the value, so "%*ld" gives "d", then "ld".
        here.push_back("d");
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') ++p;
      }
    }
    std::string length;
    while (*p != '\0' && strchr("hlLqjzt", *p) != nullptr) length += *p++;
    if (*p == '\0') return false;
    char c = *p;
    std::string kind;
    switch (c) {
      case 'd': case 'i': kind = "d"; break;
      case 'o': case 'u': case 'x': case 'X': kind = "u"; break;
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A': kind = "f"; break;
      case 'c': case 's': case 'p': kind = std::string(1, c); break;
      case 'C': kind = "lc"; break;
      case 'S': kind = "ls"; break;
      case 'm': continue;  // glibc's strerror(errno): no argument
      case 'n': return false;
      default: kind = std::string("?") + c; break;
    }
    // The length stays in the kind, so "%ld" and "%d" do not match.
    here.push_back(length + kind);
    if (!at) {
      kinds->insert(kinds->end(), here.begin(), here.end());
    } else {
      if (here.size() != 1) return false;
      if (positional.size() < n) positional.resize(n);
      // A position may repeat if its kind agrees. "%2$s %1$d" fills the slots as "d", "s", the
      // same list as plain "%d %s".
      if (!positional[n - 1].empty() && positional[n - 1] != here[0]) return false;
      positional[n - 1] = here[0];
    }
  }
  for (const std::string &k : positional)
    if (k.empty()) return false;
  if (mode == 2) *kinds = positional;
  return true;
}

}  // namespace

bool same_conversions(const char *original, const char *translation) {
  std::vector<std::string> a, b;
  return format_arguments(original, &a) && format_arguments(translation, &b) && a == b;
}

namespace {
bool catalogue_distrusted = false;
}  // namespace

void catalogue_distrust(void) { catalogue_distrusted = true; }
void catalogue_trust(void) { catalogue_distrusted = false; }

const char *cvn_gettext(const char *key) {
  if (catalogue_distrusted) return key;
  const char *t = gettext(key);
  // gettext returns its own argument when it finds no translation, so equal pointers need no
  // parsing.
  if (t == key || same_conversions(key, t)) return t;
  return key;
}

const char *get_action_name(int code) {
  switch (code) {
    case ACTION_INSTALL: return "installing";
    case ACTION_UPGRADE: return "upgrading";
    case ACTION_REMOVE:
    case ACTION_UNINSTALL: return "removing";
    case ACTION_DOWNLOAD: return "downloading";
    default: return "unknown";
  }
}
