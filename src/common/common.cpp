// The shared text helpers, the version constant and the action names.
#include "common.h"

#include <cstdio>
#include <utility>
#include <vector>

const char *const cvn_version = CVN_VERSION;

std::string vstrfmt(const char *fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  char small[256];
  int n = vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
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
  char digits[24];
  int n = 0;
  unsigned long v = value < 0 ? 0ul - static_cast<unsigned long>(value)
                              : static_cast<unsigned long>(value);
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

std::string shell_quote(const std::string &word) {
  std::string q = "'";
  for (char c : word) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  q += '\'';
  return q;
}

std::string shell_word(const std::string &word) {
  bool plain = !word.empty() && word[0] != '-';
  for (char c : word) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '/' || c == '.' || c == '_' || c == '+' || c == '-';
    if (!ok) plain = false;
  }
  return plain ? word : shell_quote(word);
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
