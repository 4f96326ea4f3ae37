// The installer log: one plain-text file that only grows. Every record is
// opened, written and closed on its own, so that nothing is lost when the
// process ends abruptly and a deleted file is simply created anew.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "process.h"

const char *log_path = nullptr;

namespace {

// A command's output is logged block by block, thousands of records a
// second, and turning the time into text took more than half of the
// instructions that a record spent beside its system calls: the text is
// made once a second and reused. tzset() may change the zone between two
// records of one second, so the zone is part of the key.
struct Stamp {
  bool made = false;
  time_t at = 0;
  long zone = 0;
  int dst = 0;
  const char *names[2] = {nullptr, nullptr};
  char text[64];
  size_t len = 0;
};

int log_timestamp(char *buf, int size) {
  thread_local Stamp last;
  time_t now = time(nullptr);
  if (!last.made || now != last.at || timezone != last.zone || daylight != last.dst ||
      tzname[0] != last.names[0] || tzname[1] != last.names[1]) {
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) return 0;
    last.len = strftime(last.text, sizeof last.text, "%Y-%m-%dT%T%z", &local);
    last.made = true;
    last.at = now;
    last.zone = timezone;
    last.dst = daylight;
    last.names[0] = tzname[0];
    last.names[1] = tzname[1];
  }
  if (last.len == 0 || last.len >= static_cast<size_t>(size)) return 0;
  memcpy(buf, last.text, last.len + 1);
  return static_cast<int>(last.len);
}

}  // namespace

void write_log(const char *fmt, ...) {
  if (log_path == nullptr) return;
  int fd = open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;

  // The record goes out in one write. A command's output is logged in
  // blocks of nearly a stdio buffer's size, so a stream would split every
  // such record in two writes and add a seek and a stat to every open: on a
  // command with much output that made the runner about 40 % slower.
  char stack[8192];
  char *record = stack;
  int prefix = log_timestamp(stack, 64);
  stack[prefix++] = ':';
  stack[prefix++] = ' ';
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  int len = vsnprintf(stack + prefix, sizeof stack - static_cast<size_t>(prefix), fmt, ap);
  va_end(ap);
  if (len < 0) len = 0;
  size_t total = static_cast<size_t>(prefix) + static_cast<size_t>(len);
  if (total >= sizeof stack) {
    record = static_cast<char *>(malloc(total + 1));
    if (record != nullptr) {
      memcpy(record, stack, static_cast<size_t>(prefix));
      vsnprintf(record + prefix, static_cast<size_t>(len) + 1, fmt, again);
    } else {
      record = stack;  // the record as far as it fits
      total = sizeof stack - 1;
    }
  }
  va_end(again);

  for (size_t done = 0; done < total;) {
    ssize_t n = write(fd, record + done, total - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  if (record != stack) free(record);
}
