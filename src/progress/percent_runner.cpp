// The percent-reporting runner: runs a command whose output carries progress
// lines ("[ 42%] text"), turns each of them into a percentage on the step
// progress window, keeps the latest step text in the caller's record and,
// when asked, copies the raw output into a fixed-size buffer. Several
// commands can share one window as the steps of one operation: the window
// opens with the first step and closes after the last.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dialog.h"
#include "process.h"
#include "progress.h"

namespace {

// A record with fewer than one step is treated as a single step, so that
// its window still opens and closes in the same call.
bool first_step(const ProgressData &rec) { return rec.steps <= 1 || rec.step == 0; }
bool last_step(const ProgressData &rec) { return rec.steps <= 1 || rec.step == rec.steps - 1; }

// The output copy: after every line the caller's buffer holds what a
// bounded string copy of that line leaves, the line cut to the room left
// and zero bytes up to the buffer's end. Zeroing that rest after every line
// would make a long output cost its lines times the buffer's size; the rest
// is zeroed once, with the first line, and from then on only the bytes that
// a line changes are written: the zeros behind it are already there.
struct OutputCopy {
  char *at = nullptr;
  size_t room = 0;
  bool zeroed = false;

  void add(const char *line, size_t len) {
    if (room == 0) return;
    size_t n = len < room ? len : room;
    memcpy(at, line, n);
    if (!zeroed) {
      memset(at + n, 0, room - n);
      zeroed = true;
    }
    at += n;
    room -= n;
  }
};

// Positions 1 to 3 hold the number, read as "%i" reads it: blanks skipped,
// a sign, then hex after "0x", octal after a leading 0, decimal otherwise.
int progress_value(const char *line) {
  char digits[4] = {0, 0, 0, 0};
  for (int i = 0; i < 3 && line[1 + i] != '\0'; ++i) digits[i] = line[1 + i];
  int value = 0;
  if (sscanf(digits, "%i", &value) != 1) value = 0;
  return value;
}

void take_progress_line(ProgressData *rec, const char *line, size_t len) {
  int value = progress_value(line);
  rec->percent = rec->steps <= 1 ? value : (rec->step * 100 + value) / rec->steps;
  // Positions 4 to 6 ("%] ") are skipped; the text starts at position 7.
  const char *text = len > 7 ? line + 7 : "";
  snprintf(rec->text, sizeof rec->text, "%s", text);
  show_progress_data(PROGRESS_UPDATE, rec);
}

}  // namespace

void show_progress_data(int kind, ProgressData *rec) {
  if (rec == nullptr || innewt == 0 || rec->display == nullptr) return;
  switch (kind) {
    case PROGRESS_START: prepStart(100, get_action_name(rec->action)); break;
    case PROGRESS_STOP: prepStop(); break;
    case PROGRESS_UPDATE:
      // A negative value ("[-5%]") would wrap round to a full bar.
      prepUpdate(static_cast<uint64_t>(rec->percent < 0 ? 0 : rec->percent));
      break;
    default: break;
  }
}

void read_progress_output(FILE *stream, ProgressData *rec, char *outBuf, size_t outLen) {
  OutputCopy copy;
  copy.at = outBuf;
  copy.room = outBuf != nullptr ? outLen : 0;
  char line[4096];
  for (;;) {
    if (fgets(line, sizeof line, stream) == nullptr) {
      if (!feof(stream) && ferror(stream) && errno == EINTR) {
        clearerr(stream);
        continue;
      }
      break;
    }
    size_t len = strlen(line);  // a NUL byte in the output ends the line's text
    copy.add(line, len);
    // fgets ends a line at its first line break: that is the line's last
    // byte or there is none. (A byte loop over every line was most of what
    // a long line without line ends cost.)
    if (len > 0 && line[len - 1] == '\n') line[len - 1] = ' ';
    if (rec != nullptr && line[0] == '[') take_progress_line(rec, line, len);
  }
}

namespace {

// The command's output as a stream for the line reader: each refill of its
// buffer is one child_read.
ssize_t read_child(void *cookie, char *buf, size_t size) {
  return child_read(static_cast<ChildCommand *>(cookie), buf, size);
}

}  // namespace

int exec_with_progress(const char *cmd, ProgressData *rec, char *outBuf, size_t outLen) {
  const bool opens = rec != nullptr && first_step(*rec);
  const bool closes = rec != nullptr && last_step(*rec);
  if (opens) show_progress_data(PROGRESS_START, rec);

  // A failure to start or to reap the command closes the window only when
  // this call opened it and no later step would use it; a window that an
  // earlier step opened stays as it was.
  auto failed = [rec, opens, closes]() {
    if (opens && closes) show_progress_data(PROGRESS_STOP, rec);
    return -1;
  };

  ChildCommand child;
  if (!child_start(&child, cmd)) {
    write_log("Error on popen(%s)\n", cmd);
    return failed();
  }
  cookie_io_functions_t io = {read_child, nullptr, nullptr, nullptr};
  FILE *stream = fopencookie(&child, "r", io);
  if (stream != nullptr) {
    // A refill takes what the pipe holds, up to its default size.
    setvbuf(stream, nullptr, _IOFBF, 65536);
    read_progress_output(stream, rec, outBuf, outLen);
    fclose(stream);
  }

  int status = child_wait(&child);
  int result = child_exit_code(cmd, status);
  if (status == -1) return failed();
  if (result >= 0) write_log("exec_with_progress: %s %d\n", cmd, result);
  if (closes) show_progress_data(PROGRESS_STOP, rec);
  return result;
}
