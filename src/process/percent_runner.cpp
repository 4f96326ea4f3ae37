// The percent-reporting runner: runs a command whose output carries progress
// lines ("[ 42%] text"), turns each of them into a percentage on the step
// progress window, keeps the latest step text in the caller's record and,
// when asked, copies the raw output into a fixed-size buffer. Several
// commands can share one window as the steps of one operation: the window
// opens with the first step and closes after the last.
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dialog.h"
#include "flow.h"
#include "process.h"
#include "progress.h"

namespace {

// A record with fewer than one step is treated as a single step, so that
// its window still opens and closes in the same call.
bool first_step(const ProgressData &rec) { return rec.steps <= 1 || rec.step == 0; }
bool last_step(const ProgressData &rec) { return rec.steps <= 1 || rec.step == rec.steps - 1; }

// Copies one line into the caller's buffer the way a bounded string copy
// does: exactly `room` bytes, the line cut to fit and zero bytes after it.
// Returns how many of the line's bytes went in.
size_t copy_line(char *dest, size_t room, const char *line, size_t len) {
  size_t n = len < room ? len : room;
  memcpy(dest, line, n);
  memset(dest + n, 0, room - n);
  return n;
}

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
  if (outBuf == nullptr) outLen = 0;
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
    if (outLen != 0) {
      size_t copied = copy_line(outBuf, outLen, line, len);
      outBuf += copied;
      outLen -= copied;
    }
    for (size_t i = 0; i < len; ++i)
      if (line[i] == '\n') line[i] = ' ';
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
    read_progress_output(stream, rec, outBuf, outLen);
    fclose(stream);
  }

  int status = child_wait(&child);
  if (status == -1) {
    write_log("error in pclose(%s)\n", cmd);
    return failed();
  }
  int result = -1;
  if (WIFEXITED(status)) {
    result = WEXITSTATUS(status);
    write_log("exec_with_progress: %s %d\n", cmd, result);
  } else if (WIFSIGNALED(status)) {
    write_log("command %s got signal %d\n", cmd, WTERMSIG(status));
  }
  if (closes) show_progress_data(PROGRESS_STOP, rec);
  return result;
}
