// Breaking a text into a terminal's rows at its blanks. A terminal that is
// handed a line wider than itself goes on in the next row wherever the
// line's width ends, in the middle of a word; the text mode hands it rows
// that fit. Characters are taken from UTF-8 themselves, not through the
// locale's multibyte routines: the catalogues give UTF-8 in every locale
// (the C locale's included), and a Cyrillic letter of two bytes is still
// one column there.
#include "textwrap.h"

#include <wchar.h>

#include <algorithm>

namespace {

// The UTF-8 character at text[at]: its length in bytes, and in *cols its
// columns. A byte that does not start a whole character is one of one
// column.
size_t char_at(const std::string &text, size_t at, int *cols) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t len = 1;
  char32_t cp = lead;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    cp = lead & 0x07;
  }
  if (len > 1) {
    if (at + len > text.size()) len = 1;
    for (size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[at + k]);
      if ((b & 0xC0) != 0x80) {
        len = 1;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    if (len == 1) {
      *cols = 1;
      return 1;
    }
  } else if (lead >= 0x80) {
    *cols = 1;
    return 1;
  }
  // A character the locale cannot tell (every one past ASCII in the C
  // locale) still takes a cell on the terminal.
  const int w = wcwidth(static_cast<wchar_t>(cp));
  *cols = w >= 0 ? w : 1;
  return len;
}

size_t word_end(const std::string &text, size_t from) {
  size_t end = text.find_first_of(" \n", from);
  return end == std::string::npos ? text.size() : end;
}

}  // namespace

int text_columns_of(const std::string &text) {
  int total = 0;
  for (size_t at = 0; at < text.size();) {
    int cols = 0;
    at += char_at(text, at, &cols);
    total += cols;
  }
  return total;
}

std::string text_wrapped(const std::string &text, int cols, int *column) {
  if (cols < 1) cols = 1;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  int col = *column;
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '\n') {
      out += '\n';
      col = 0;
      ++at;
      continue;
    }
    if (text[at] == ' ') {
      size_t end = text.find_first_not_of(' ', at);
      if (end == std::string::npos) end = text.size();
      const int blanks = static_cast<int>(end - at);
      if (end == text.size() || text[end] == '\n') {
        // Blanks that end a line (a prompt's before the answer) as far as
        // they fit: more would only start the next row.
        const int fit = col < cols ? std::min(blanks, cols - col) : 0;
        out.append(static_cast<size_t>(fit), ' ');
        col += fit;
      } else if (col > 0 &&
                 col + blanks + text_columns_of(text.substr(end, word_end(text, end) - end)) >
                     cols) {
        // The break, in place of the blanks.
        out += '\n';
        col = 0;
      } else if (col + blanks < cols) {
        // Between words, or a line's indent.
        out.append(static_cast<size_t>(blanks), ' ');
        col += blanks;
      }
      at = end;
      continue;
    }
    const size_t end = word_end(text, at);
    const std::string word = text.substr(at, end - at);
    const int width = text_columns_of(word);
    // Only text written after the cursor's column (a word joined to what
    // stands there) meets a row that it does not fit without a blank.
    if (col > 0 && col + width > cols) {
      out += '\n';
      col = 0;
    }
    if (col + width <= cols) {
      out += word;
      col += width;
    } else {
      // Wider than a row: cut where each row ends.
      for (size_t c = 0; c < word.size();) {
        int w = 0;
        const size_t len = char_at(word, c, &w);
        if (col > 0 && col + w > cols) {
          out += '\n';
          col = 0;
        }
        out.append(word, c, len);
        col += w;
        c += len;
      }
    }
    at = end;
  }
  *column = col;
  return out;
}
