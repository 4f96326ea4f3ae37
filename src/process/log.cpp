// The installer log: one plain-text file that only grows. Every record is
// opened, written and closed on its own, so that nothing is lost when the
// process ends abruptly and a deleted file is simply created anew.
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "process.h"

const char *log_path = nullptr;

namespace {

int log_timestamp(char *buf, int size) {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return 0;
  return static_cast<int>(strftime(buf, static_cast<size_t>(size), "%Y-%m-%dT%T%z", &local));
}

}  // namespace

void write_log(const char *fmt, ...) {
  if (log_path == nullptr) return;
  FILE *f = fopen(log_path, "a");
  if (f == nullptr) return;
  char prefix[64];
  prefix[0] = '\0';
  log_timestamp(prefix, sizeof prefix);
  fprintf(f, "%s: ", prefix);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
  fflush(f);
  fclose(f);
}
