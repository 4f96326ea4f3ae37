// A screen's text without window frames and with blanks collapsed, so that a
// sentence reads the same wherever a window broke its lines; and a text
// without its blanks, for long words (paths) that a window cut.
#ifndef CVN_TEST_FLATSCREEN_H
#define CVN_TEST_FLATSCREEN_H

#include <algorithm>
#include <string>

#include "term.h"

inline std::string flat_screen(term::Term &t) {
  std::string all;
  for (const std::string &row : t.screen()) all += row + " ";
  std::string out;
  for (size_t i = 0; i < all.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(all[i]);
    // U+2500..U+257F, the box-drawing block, is E2 94 xx or E2 95 xx.
    if (c == 0xE2 && i + 2 < all.size() && (all[i + 1] == '\x94' || all[i + 1] == '\x95')) {
      i += 2;
      c = ' ';
    }
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += static_cast<char>(c);
  }
  return out;
}

inline std::string no_blanks(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

#endif
