// The structural check of a screen. Boxes are found from their corners:
// first those drawn whole, then those whose missing cells all lie under a
// whole box or its shadow (a window covered by a dialog). Every line
// character that belongs to no box is a flaw.
#include "picture.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

namespace term {

namespace {

const std::string kTL = "┌", kTR = "┐", kBL = "└", kBR = "┘", kH = "─", kV = "│";
const std::string kOpen = "┤", kClose = "├";

// Decodes three-byte UTF-8 only, which is enough because the whole box-drawing block is encoded in
// three bytes; any other cell gives 0 and so is no line character. "─" is E2 94 80: 0x2000 | 0x500
// | 0 = 0x2500.
uint32_t code_point(const std::string &s) {
  if (s.size() == 3 && (static_cast<unsigned char>(s[0]) & 0xF0) == 0xE0)
    return ((static_cast<unsigned char>(s[0]) & 0x0Fu) << 12) |
           ((static_cast<unsigned char>(s[1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[2]) & 0x3Fu);
  return 0;
}

// The box-drawing block.
bool line_char(const std::string &s) {
  uint32_t c = code_point(s);
  return c >= 0x2500 && c <= 0x257F;
}

bool corner(const std::string &s) { return s == kTL || s == kTR || s == kBL || s == kBR; }

// Holds the cells by reference, so they must outlive the reader. read() drives the work: edges()
// judges one candidate rectangle, explain() ticks off the line characters of an accepted box, and
// what is left unticked at the end becomes flaws.
class Reader {
 public:
  explicit Reader(const Cells &cells) : cells_(cells) {
    rows_ = static_cast<int>(cells.size());
    cols_ = 0;
    for (const auto &row : cells) cols_ = std::max(cols_, static_cast<int>(row.size()));
    // Rows may differ in length. The two grids are as wide as the longest row, while at() answers
    // a cell beyond a short row with an empty string, which matches no line character.
    explained_.assign(static_cast<size_t>(rows_), std::vector<bool>(static_cast<size_t>(cols_)));
    wild_ = explained_;
  }

  Picture read();

 private:
  const std::string &at(int r, int c) const {
    static const std::string none;
    if (r < 0 || r >= rows_ || c < 0 || c >= static_cast<int>(cells_[static_cast<size_t>(r)].size()))
      return none;
    return cells_[static_cast<size_t>(r)][static_cast<size_t>(c)];
  }
  bool wild(int r, int c) const {
    return r >= 0 && r < rows_ && c >= 0 && c < cols_ && wild_[static_cast<size_t>(r)][static_cast<size_t>(c)];
  }
  // The cell is ch, or, when covering counts, lies under a whole box.
  bool is(int r, int c, const std::string &ch, bool covering) const {
    return at(r, c) == ch || (covering && wild(r, c));
  }
  // Checks the box's edges; on failure says where and why.
  bool edges(int top, int left, int bottom, int right, bool covering, std::string *title,
             Flaw *broken) const;
  void explain(const Box &b);
  void cover(const Box &b);
  bool trace_covered(int r, int c);

  const Cells &cells_;
  int rows_, cols_;
  // explained_ marks line characters that belong to an accepted box and only grows; wild_ marks
  // the cells hidden from the corner being traced and is rebuilt for each one.
  std::vector<std::vector<bool>> explained_, wild_;
  std::vector<Box> boxes_;
  std::vector<Box> whole_;  // the boxes drawn whole
};

// Stops at the first fault. broken may be null when the caller needs no reason, but title must
// point to a string, which is cleared once the corners have passed.
bool Reader::edges(int top, int left, int bottom, int right, bool covering, std::string *title,
                   Flaw *broken) const {
  auto fail = [&](int r, int c, const std::string &what) {
    if (broken != nullptr) *broken = Flaw{r, c, what};
    return false;
  };
  if (bottom <= top || right <= left) return fail(top, left, "not a box");
  if (!is(top, left, kTL, covering)) return fail(top, left, "top left corner missing");
  if (!is(top, right, kTR, covering)) return fail(top, right, "top right corner missing");
  if (!is(bottom, left, kBL, covering)) return fail(bottom, left, "bottom left corner missing");
  if (!is(bottom, right, kBR, covering)) return fail(bottom, right, "bottom right corner missing");
  title->clear();
  for (int c = left + 1; c < right; ++c) {
    if (is(top, c, kH, covering)) continue;
    if (at(top, c) != kOpen) return fail(top, c, "top edge broken");
    // A title: "┤", text with no line characters, "├".
    int close = c + 1;
    std::string text;
    // Stops at "├", at any other line character, or at a covered cell. Only the first and the last
    // can end a title; another line character means that the title was never closed.
    while (close < right && at(top, close) != kClose && !line_char(at(top, close)) &&
           !(covering && wild(top, close)))
      text += at(top, close++);
    bool hidden = covering && wild(top, close);
    if (close >= right || (at(top, close) != kClose && !hidden))
      return fail(top, c, "title not closed by \"├\"");
    size_t first = text.find_first_not_of(' ');
    // A title whose visible part is blank is accepted when the rest of it is covered. Otherwise
    // the visible text is kept without its outer blanks: " Pick " becomes "Pick".
    if (first == std::string::npos && !hidden) return fail(top, c, "empty title");
    if (first != std::string::npos)
      *title = text.substr(first, text.find_last_not_of(' ') - first + 1);
    c = close;
  }
  for (int c = left + 1; c < right; ++c)
    if (!is(bottom, c, kH, covering)) return fail(bottom, c, "bottom edge broken");
  for (int r = top + 1; r < bottom; ++r) {
    if (!is(r, left, kV, covering)) return fail(r, left, "left edge broken");
    if (!is(r, right, kV, covering)) return fail(r, right, "right edge broken");
  }
  return true;
}

// Marks the border alone, so that stray lines inside a box are still reported. The title marks "┤"
// and "├" lie on the top row and are ticked off with it.
void Reader::explain(const Box &b) {
  auto mark = [&](int r, int c) {
    if (r >= 0 && r < rows_ && c >= 0 && c < cols_ && line_char(at(r, c)))
      explained_[static_cast<size_t>(r)][static_cast<size_t>(c)] = true;
  };
  for (int c = b.left; c <= b.right; ++c) {
    mark(b.top, c);
    mark(b.bottom, c);
  }
  for (int r = b.top; r <= b.bottom; ++r) {
    mark(r, b.left);
    mark(r, b.right);
  }
}

// The box and its shadow (one column right, one row down) hide what lies
// under them.
void Reader::cover(const Box &b) {
  for (int r = b.top; r <= b.bottom + 1 && r < rows_; ++r)
    for (int c = b.left; c <= b.right + 1 && c < cols_; ++c)
      wild_[static_cast<size_t>(r)][static_cast<size_t>(c)] = true;
}

// A box through the corner at (r, c) whose missing cells all lie under
// whole boxes: the smallest that fits. A box that holds the corner is
// beneath it (the window of a button, say) and hides nothing of it.
bool Reader::trace_covered(int r, int c) {
  // The cover depends on the corner, so it is built afresh. In a dialog over rows 2 to 7 with its
  // shadow on row 8, a "└" at row 9, column 6 keeps the dialog as cover, but not the window around
  // both.
  for (auto &row : wild_) std::fill(row.begin(), row.end(), false);
  for (const Box &b : whole_)
    if (!(b.top <= r && r <= b.bottom + 1 && b.left <= c && c <= b.right + 1)) cover(b);
  const std::string &ch = at(r, c);
  bool topCorner = ch == kTL || ch == kTR, leftCorner = ch == kTL || ch == kBL;
  // "along" is the corner at the other end of the same horizontal edge, "across" the one at the
  // other end of the same vertical edge. For "└" these are "┘", sought to the right, and "┌",
  // sought upwards.
  const std::string &along = topCorner ? (leftCorner ? kTR : kTL) : (leftCorner ? kBR : kBL);
  const std::string &across = topCorner ? (leftCorner ? kBL : kBR) : (leftCorner ? kTL : kTR);
  int dc = leftCorner ? 1 : -1, dr = topCorner ? 1 : -1;
  std::vector<int> ends, others;
  // A cell is noted as a possible end before the test that stops the walk, because a visible
  // corner both ends the edge and is a candidate. A covered cell may be a corner or plain edge, so
  // it is noted and passed. A top edge also lets title text through; edges() checks it properly
  // later.
  for (int x = c + dc; x >= 0 && x < cols_; x += dc) {
    if (is(r, x, along, true)) ends.push_back(x);
    if (!(is(r, x, kH, true) || at(r, x) == kOpen || at(r, x) == kClose ||
          (topCorner && !line_char(at(r, x)))))
      break;
  }
  for (int y = r + dr; y >= 0 && y < rows_; y += dr) {
    if (is(y, c, across, true)) others.push_back(y);
    if (!is(y, c, kV, true)) break;
  }
  bool found = false;
  Box best{};
  for (int x : ends)
    for (int y : others) {
      Box b{std::min(r, y), std::min(c, x), std::max(r, y), std::max(c, x), "", true};
      std::string title;
      if (!edges(b.top, b.left, b.bottom, b.right, true, &title, nullptr)) continue;
      b.title = title;
      // The "└" at row 9, column 6 meets "┘" at column 15, and rows 8 up to 2 are all possible
      // tops under the cover. Row 8 wins with area 1 * 9, so the box found can be lower than the
      // one drawn. Of equal areas the first stays.
      long area = static_cast<long>(b.bottom - b.top) * (b.right - b.left);
      if (!found || area < static_cast<long>(best.bottom - best.top) * (best.right - best.left)) best = b;
      found = true;
    }
  if (found) {
    // Added to boxes_ but not to whole_: a box that is itself partly guessed must not serve as
    // cover for others.
    boxes_.push_back(best);
    explain(best);
  }
  return found;
}

Picture Reader::read() {
  Picture p;
  // Why a top left corner opened no whole box, by the corner.
  std::vector<std::pair<std::pair<int, int>, Flaw>> broken;
  for (int r = 0; r < rows_; ++r)
    for (int c = 0; c < cols_; ++c) {
      if (at(r, c) != kTL) continue;
      int right = -1, bottom = -1;
      // Takes the nearest "┐" whatever lies between, so that edges() can name the place where the
      // top edge breaks. The left edge below is followed only while it is unbroken.
      for (int x = c + 1; x < cols_ && right < 0; ++x)
        if (at(r, x) == kTR) right = x;
      for (int y = r + 1; y < rows_ && bottom < 0; ++y) {
        if (at(y, c) == kBL) bottom = y;
        if (at(y, c) != kV) break;
      }
      Flaw why{r, c, "box not closed"};
      std::string title;
      if (right >= 0 && bottom >= 0 && edges(r, c, bottom, right, false, &title, &why)) {
        boxes_.push_back(Box{r, c, bottom, right, title});
        explain(boxes_.back());
      } else {
        if (right < 0) why = Flaw{r, c, "top edge has no \"┐\""};
        else if (bottom < 0) why = Flaw{r, c, "left edge has no \"└\""};
        broken.push_back({{r, c}, why});
      }
    }
  // The whole boxes must be complete before the second pass, since a corner may be covered by a
  // box found later in the scan.
  whole_ = boxes_;
  for (int r = 0; r < rows_; ++r)
    for (int c = 0; c < cols_; ++c)
      if (corner(at(r, c)) && !explained_[static_cast<size_t>(r)][static_cast<size_t>(c)])
        trace_covered(r, c);
  // A reason noted in the first pass counts only if the second pass found no covered box for that
  // corner either.
  for (const auto &[where, why] : broken)
    if (!explained_[static_cast<size_t>(where.first)][static_cast<size_t>(where.second)])
      p.flaws.push_back(why);

  for (int r = 0; r < rows_; ++r)
    for (int c = 0; c < cols_; ++c) {
      if (!line_char(at(r, c)) || explained_[static_cast<size_t>(r)][static_cast<size_t>(c)]) continue;
      // The screen's edge is tested first, so a corner on the outermost row or column is reported
      // as cut, not as standing alone. The first cell of a run sets the kind for the whole run.
      bool edge = r == 0 || c == 0 || r == rows_ - 1 || c == cols_ - 1;
      std::string what = edge ? "cut by the screen's edge"
                         : corner(at(r, c)) ? "\"" + at(r, c) + "\" stands alone"
                         : at(r, c) == kOpen || at(r, c) == kClose ? "title mark outside a whole top edge"
                                                                   : "edge of no whole box";
      // One flaw for a run of the same kind on a row.
      int end = c;
      while (!corner(at(r, c)) && end + 1 < cols_ && at(r, end + 1) == at(r, c) &&
             !explained_[static_cast<size_t>(r)][static_cast<size_t>(end + 1)])
        ++end;
      if (end > c) what += " (" + std::to_string(end - c + 1) + " cells)";
      p.flaws.push_back(Flaw{r, c, what});
      // Skips the cells just reported; the loop's own step then moves past the last of them.
      c = end;
    }

  for (const Box &b : boxes_) {
    if (!b.button()) continue;
    // The window must surround the button strictly on all four sides, and another button does not
    // count. A partly covered window does.
    bool inside = std::any_of(boxes_.begin(), boxes_.end(), [&](const Box &w) {
      return !w.button() && w.top < b.top && w.bottom > b.bottom && w.left < b.left && w.right > b.right;
    });
    if (!inside) p.flaws.push_back(Flaw{b.top, b.left, "button outside every window"});
  }
  // The flaws come from three separate passes, so they are put into reading order here.
  std::sort(p.flaws.begin(), p.flaws.end(), [](const Flaw &a, const Flaw &b) {
    return std::make_pair(a.row, a.col) < std::make_pair(b.row, b.col);
  });
  p.boxes = boxes_;
  return p;
}

}  // namespace

Picture read_picture(const Cells &cells) { return Reader(cells).read(); }

std::string marked_screen(const Cells &cells, const std::vector<Flaw> &flaws) {
  std::string out;
  int cols = 0;
  for (const auto &row : cells) cols = std::max(cols, static_cast<int>(row.size()));
  out += "+--- screen " + std::to_string(cols) + "x" + std::to_string(cells.size()) +
         ", flaws marked with ^\n";
  for (size_t r = 0; r < cells.size(); ++r) {
    out += (r < 10 ? " " : "") + std::to_string(r) + "|";
    for (const std::string &cell : cells[r]) out += cell;
    out += "|\n";
    std::set<int> marks;
    for (const Flaw &f : flaws)
      if (f.row == static_cast<int>(r)) marks.insert(f.col);
    if (marks.empty()) continue;
    // One character per cell, so each flaw's column must lie within the widest row, as it does for
    // flaws that read_picture found in the same cells. The set above merges flaws that share a
    // column.
    std::string line(static_cast<size_t>(cols), ' ');
    for (int c : marks) line[static_cast<size_t>(c)] = '^';
    out += "  |" + line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
  }
  out += "+--- flaws:\n";
  for (const Flaw &f : flaws)
    out += "  row " + std::to_string(f.row) + ", column " + std::to_string(f.col) + ": " + f.what + "\n";
  return out;
}

Cells cells_from_lines(const std::vector<std::string> &lines) {
  Cells cells;
  for (const std::string &line : lines) {
    std::vector<std::string> row;
    for (size_t i = 0; i < line.size();) {
      unsigned char b = static_cast<unsigned char>(line[i]);
      // The lead byte gives the character's length: "─" begins with E2 and takes 3 bytes. Each
      // line must therefore be valid UTF-8, and a wide character gets no empty second cell here.
      size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      row.push_back(line.substr(i, n));
      i += n;
    }
    cells.push_back(row);
  }
  return cells;
}

}  // namespace term
