// The pty + libvterm terminal behind the screen tests.
#include "term.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

namespace term {

namespace {

// Writes the bytes to the pty master that `user` points at. libvterm calls it with its replies to
// the program's terminal queries, and send() calls it with keys. The pointer handed to libvterm is
// the address of master_, so a Term must stay where it was built for as long as vt_ lives.
void output_to_pty(const char *s, size_t len, void *user) {
  int fd = *static_cast<int *>(user);
  while (len > 0) {
    ssize_t n = write(fd, s, len);
    if (n < 0 && errno == EINTR) continue;
    // The master is non-blocking, so a full queue ends the call here instead of stalling the test;
    // what remains is not sent.
    if (n <= 0) return;
    s += n;
    len -= static_cast<size_t>(n);
  }
}

// Encodes one code point in one to four bytes. For "┤", U+2524, the third branch gives 0xE2
// (0x2524 >> 12 is 2), then 0x94 and 0xA4 from the two lower groups of six bits.
void append_utf8(std::string &out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

Term::Term(const Options &o) : rows_(o.rows), cols_(o.cols), checkPicture_(o.checkPicture) {
  std::vector<std::string> argv = o.argv.empty() ? std::vector<std::string>{o.exe} : o.argv;
  std::vector<std::string> env = {"TERM=xterm", "LANG=C.UTF-8", "TZ=UTC",
                                  "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"};
  // An entry of the caller's replaces the default of the same name, so "TERM=dumb" takes the place
  // of "TERM=xterm". The comparison takes in the "=", which keeps one name from matching a longer
  // one that begins with it.
  for (const std::string &e : o.env) {
    std::string key = e.substr(0, e.find('='));
    bool replaced = false;
    for (std::string &have : env)
      if (have.compare(0, key.size() + 1, key + "=") == 0) {
        have = e;
        replaced = true;
      }
    if (!replaced) env.push_back(e);
  }
  // Everything the child needs is prepared before the fork: the test process
  // may have threads, so the child only changes directory and executes.
  std::vector<char *> cargv, cenv;
  // The pointers lead into the strings of argv and env, so neither vector may change between here
  // and execve.
  for (std::string &a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (std::string &e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  std::string exe = o.exe, cwd = o.cwd;

  struct winsize ws = {};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  // The size goes in with the fork, so the program finds the right rows and columns at its very
  // first query.
  pid_ = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ == 0) {
    // _exit, not exit: the child must not run the test process's exit handlers or flush its copied
    // buffers. A failed chdir shows up in waitExit() as status 126, a failed execve as 127.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(exe.c_str(), cargv.data(), cenv.data());
    _exit(127);
  }
  if (pid_ < 0) {
    ADD_FAILURE() << "forkpty: " << strerror(errno);
    return;
  }
  // pump() reads until nothing is left; on a blocking descriptor its last read would hang.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, output_to_pty, &master_);
  screen_ = vterm_obtain_screen(vt_);
  // Gives the alternate screen a buffer of its own, so that what stood on the normal screen comes
  // back when the program leaves it.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
  // Starts the quiet period now, so a program that has drawn nothing yet does not count as settled
  // at once.
  last_output_ = std::chrono::steady_clock::now();
}

// The child is killed only while it has not been reaped, since afterwards its pid may belong to
// another process. SIGKILL cannot be caught, so the blocking reap that follows leaves no zombie.
Term::~Term() {
  if (pid_ > 0 && !exit_.ended) {
    kill(pid_, SIGKILL);
    reap(true);
  }
  if (master_ >= 0) close(master_);
  if (vt_ != nullptr) vterm_free(vt_);
}

// Feeds the program's waiting output to libvterm, waiting up to wait_ms for the first of it, and
// notes whether the child has ended. The screen changes only through here, so a method that does
// not pump sees it as the last pump left it.
bool Term::pump(int wait_ms) {
  bool got = false;
  if (!closed_ && master_ >= 0) {
    struct pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, wait_ms) > 0) {
      char buf[65536];
      for (;;) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) {
          vterm_input_write(vt_, buf, static_cast<size_t>(n));
          got = true;
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // On Linux the master reads EIO once the last holder of the terminal's other end has
        // closed it. EAGAIN, by contrast, only means that nothing more is waiting, and leaves
        // closed_ false.
        if (n == 0 || (n < 0 && errno == EIO)) closed_ = true;
        break;
      }
    }
  } else if (wait_ms > 0) {
    // With nothing left to poll, the sleep keeps the callers' wait loops from spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  }
  if (got) {
    vterm_screen_flush_damage(screen_);
    last_output_ = std::chrono::steady_clock::now();
  }
  // The child may write once more after the read above and end before this call, so an exit noted
  // here does not prove that all its output is in; over() allows for that.
  reap(false);
  return got;
}

// Collects the exit status once: after exit_.ended is set the pid is free for reuse and must not
// be waited for again. Without block, waitpid returns 0 for a running child and nothing changes.
void Term::reap(bool block) {
  if (pid_ <= 0 || exit_.ended) return;
  int status = 0;
  pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r == pid_) {
    exit_.ended = true;
    if (WIFEXITED(status)) exit_.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) exit_.signal = WTERMSIG(status);
  }
}

// Fifty milliseconds without output count as a finished drawing, so that conditions are not tried
// on a half-drawn screen.
bool Term::settled() {
  return closed_ || exit_.ended ||
         std::chrono::steady_clock::now() - last_output_ > std::chrono::milliseconds(50);
}

namespace {

// With CVN_TEST_PICTURES set, every checked picture is noted there: the
// test, a hash of the screen's text and the number of flaws, so that one
// can count the screens the suite looks at.
void note_picture(const Cells &cells, size_t flaws) {
  const char *path = getenv("CVN_TEST_PICTURES");
  if (path == nullptr || *path == '\0') return;
  std::string text;
  for (const auto &row : cells)
    for (const std::string &cell : row) text += cell;
  const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
  std::string line = (info != nullptr ? std::string(info->test_suite_name()) + "." + info->name()
                                      : std::string("?")) +
                     "\t" + std::to_string(std::hash<std::string>{}(text)) + "\t" +
                     std::to_string(flaws) + "\n";
  // Appending with a single write keeps the lines of tests that run side by side apart. A file
  // that cannot be opened is passed over, so the count never fails a test.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t written = write(fd, line.data(), line.size());
  (void)written;
  close(fd);
}

}  // namespace

testing::AssertionResult Term::pictureWhole() {
  // One snapshot serves the check, the note and the message, so the marked screen is the one that
  // was judged.
  Cells cells = grid();
  Picture p = read_picture(cells);
  note_picture(cells, p.flaws.size());
  if (p.flaws.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the picture is broken:\n" << marked_screen(cells, p.flaws);
}

testing::AssertionResult Term::rootRowsClear() {
  // newt's default palette draws the root, its text and the help line on
  // blue (4); windows, their frames and titles on grey, shadows on black.
  for (int r : {0, rows_ - 1})
    for (int c = 0; c < cols_; ++c)
      if (pen(r, c).bg != 4)
        return testing::AssertionFailure()
               << (r == 0 ? "the header row" : "the help line") << " is covered at column " << c
               << "\n" << dump();
  return testing::AssertionSuccess();
}

bool Term::over() {
  if (closed_) return true;
  // Ended, but a process it left may still hold the terminal: what was
  // written before the end is read once the terminal has been quiet a while.
  return exit_.ended &&
         std::chrono::steady_clock::now() - last_output_ > std::chrono::milliseconds(50);
}

// Pumps in rounds of about 10 ms and tries the condition only on a settled screen. Success also
// needs a whole picture, unless the options turned that check off.
testing::AssertionResult Term::waitUntil(const std::function<bool()> &pred,
                                         const std::string &what, int timeout_ms) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  // A picture still broken a second after the condition first held is
  // broken for good; until then the screen may still be drawing.
  std::optional<clock::time_point> brokenSince;
  for (;;) {
    pump(10);
    // Once the program has ended and its last output is in, the screen is
    // final: the wait ends there, whatever its timeout.
    const bool final = over();
    if ((settled() || final) && pred()) {
      if (!checkPicture_) return testing::AssertionSuccess();
      testing::AssertionResult whole = pictureWhole();
      if (whole) return whole;
      // Set once and not cleared if the condition stops holding, so the second runs from the first
      // broken picture: one seen at 2.0 s fails the wait soon after 3.0 s, even with a timeout of
      // 15 s.
      if (!brokenSince) brokenSince = clock::now();
      if (final || clock::now() - *brokenSince > std::chrono::seconds(1) ||
          clock::now() > deadline)
        return testing::AssertionFailure() << "while waiting for " << what << ", "
                                           << whole.message();
    } else if (final) {
      return testing::AssertionFailure()
             << "the program ended (" << (exit_.signal != 0 ? "signal " : "status ")
             << (exit_.signal != 0 ? exit_.signal : exit_.code) << ") while waiting for " << what
             << "\n"
             << dump();
    }
    // Tested after the condition, so a screen that becomes right in the last round still counts.
    if (clock::now() > deadline) break;
  }
  return testing::AssertionFailure() << "timed out after " << timeout_ms << " ms waiting for "
                                     << what << "\n"
                                     << dump();
}

testing::AssertionResult Term::waitFor(const std::string &text, int timeout_ms) {
  return waitUntil([&] { return contains(text); }, "\"" + text + "\"", timeout_ms);
}

// Holds at once if the text has not appeared yet, so wait for the text first where its going is
// meant to prove a step.
testing::AssertionResult Term::waitGone(const std::string &text, int timeout_ms) {
  return waitUntil([&] { return !contains(text); }, "\"" + text + "\" to go", timeout_ms);
}

void Term::send(const std::string &keys) {
  // Replies to queries in the waiting output are written during this pump, and so reach the
  // program before the keys.
  pump(0);
  output_to_pty(keys.data(), keys.size(), &master_);
}

std::vector<std::string> Term::screen() {
  pump(0);
  std::vector<std::string> out;
  for (int r = 0; r < rows_; ++r) out.push_back(cells(r, 0, cols_));
  return out;
}

std::string Term::row(int r) { return cells(r, 0, cols_); }

// Keeps one entry per column, the right half of a wide character included, so that an index in a
// row is a screen column.
Cells Term::grid() {
  pump(0);
  Cells out(static_cast<size_t>(rows_));
  for (int r = 0; r < rows_; ++r)
    for (int c = 0; c < cols_; ++c) {
      VTermScreenCell cell;
      VTermPos pos = {r, c};
      std::string text = " ";
      if (vterm_screen_get_cell(screen_, pos, &cell)) {
        // libvterm marks the right half of a wide character with this value; a first character of
        // 0 is a blank cell.
        if (cell.chars[0] == 0xFFFFFFFF) {
          text.clear();
        } else if (cell.chars[0] != 0) {
          text.clear();
          for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
            append_utf8(text, cell.chars[i]);
        }
      }
      out[static_cast<size_t>(r)].push_back(text);
    }
  return out;
}

// Joins the text of up to len columns, cut at the right edge. The right half of a wide character
// adds nothing, so byte offsets in the result are not columns. It does not pump.
std::string Term::cells(int r, int col, int len) {
  std::string out;
  for (int c = col; c < col + len && c < cols_; ++c) {
    VTermScreenCell cell;
    VTermPos pos = {r, c};
    if (!vterm_screen_get_cell(screen_, pos, &cell)) continue;
    if (cell.chars[0] == 0xFFFFFFFF) continue;
    if (cell.chars[0] == 0) {
      out += ' ';
      continue;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
      append_utf8(out, cell.chars[i]);
  }
  return out;
}

// Pumps through screen(), so it can show output newer than the screen that a failed check looked
// at.
std::string Term::dump() {
  std::string out = "+--- screen " + std::to_string(cols_) + "x" + std::to_string(rows_) + "\n";
  std::vector<std::string> s = screen();
  for (int r = 0; r < rows_; ++r) {
    char num[16];
    snprintf(num, sizeof num, "%2d|", r);
    out += num + s[r] + "|\n";
  }
  auto cur = cursor();
  out += "+--- cursor at row " + std::to_string(cur.first) + ", column " +
         std::to_string(cur.second) + "\n";
  return out;
}

bool Term::contains(const std::string &text) { return find(text).first >= 0; }

// Gives the row and column of the topmost, leftmost match at or below fromRow, or {-1, -1}. Rows
// are searched one by one, so text wrapped over two rows is not found.
std::pair<int, int> Term::find(const std::string &text, int fromRow) {
  pump(0);
  for (int r = fromRow < 0 ? 0 : fromRow; r < rows_; ++r) {
    // Each cell's text, so that a match's column is a screen column.
    std::vector<std::string> cellText;
    std::vector<int> cellCol;
    for (int c = 0; c < cols_; ++c) {
      std::string t = cells(r, c, 1);
      if (t.empty()) continue;  // right half of a wide character
      cellText.push_back(t);
      cellCol.push_back(c);
    }
    std::string line;
    std::vector<size_t> starts;
    for (const std::string &t : cellText) {
      starts.push_back(line.size());
      line += t;
    }
    size_t at = line.find(text);
    if (at == std::string::npos) continue;
    // Turns the byte offset back into a column. In a row "世a" the cells start at bytes 0 and 3 and
    // stand in columns 0 and 2, so "a", found at byte 3, gives column 2.
    for (size_t i = 0; i < starts.size(); ++i)
      if (starts[i] >= at) return {r, cellCol[i]};
  }
  return {-1, -1};
}

std::pair<int, int> Term::cursor() {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.row, pos.col};
}

// The palette index, -1 for the default background or a cell off the screen, -2 for a direct RGB
// colour.
int Term::background(int r, int col) {
  VTermScreenCell cell;
  VTermPos pos = {r, col};
  if (!vterm_screen_get_cell(screen_, pos, &cell)) return -1;
  if (VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&cell.bg)) return cell.bg.indexed.idx;
  return -2;
}

Pen Term::pen(int r, int col) {
  Pen p;
  VTermScreenCell cell;
  VTermPos pos = {r, col};
  if (!vterm_screen_get_cell(screen_, pos, &cell)) return p;
  // Codes colours as background() does; the default is flagged separately for foreground and
  // background, hence the bg argument.
  auto index = [](const VTermColor &c, bool bg) {
    if (bg ? VTERM_COLOR_IS_DEFAULT_BG(&c) : VTERM_COLOR_IS_DEFAULT_FG(&c)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&c)) return static_cast<int>(c.indexed.idx);
    return -2;
  };
  p.fg = index(cell.fg, false);
  p.bg = index(cell.bg, true);
  p.bold = cell.attrs.bold != 0;
  p.reverse = cell.attrs.reverse != 0;
  p.underline = cell.attrs.underline != 0;
  p.blink = cell.attrs.blink != 0;
  return p;
}

bool Term::reverse(int r, int col) {
  VTermScreenCell cell;
  VTermPos pos = {r, col};
  if (!vterm_screen_get_cell(screen_, pos, &cell)) return false;
  return cell.attrs.reverse != 0;
}

void Term::resize(int rows, int cols) {
  // Output written for the old size is taken in before the size changes.
  pump(0);
  struct winsize ws = {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  rows_ = rows;
  cols_ = cols;
  // libvterm is resized before the ioctl, because the ioctl sends SIGWINCH and the program may
  // redraw for the new size straight away.
  vterm_set_size(vt_, rows, cols);
  if (ioctl(master_, TIOCSWINSZ, &ws) != 0) ADD_FAILURE() << "TIOCSWINSZ: " << strerror(errno);
}

// Keeps pumping while it waits, since a program blocked on a full terminal could not end. A
// timeout is not reported as a failure: the result then has ended false, which the caller must
// check.
Exit Term::waitExit(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!exit_.ended && std::chrono::steady_clock::now() < deadline) pump(10);
  return exit_;
}

}  // namespace term
