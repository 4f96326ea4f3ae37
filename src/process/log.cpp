// The installer log: one plain-text file that only grows. Every record is
// opened, written and closed on its own, so that nothing is lost when the
// process ends abruptly and a deleted file is simply created anew.
//
// A signal handler may write records too, through write_log_signal_safe: it
// uses only open, write, close and time, and stamps the record with the
// local time's offset from UTC as it was when log_prepare_signal_safe ran
// (localtime and strftime are not async-signal-safe). A change of the offset
// in between (a summer-time switch during the run) shows in that record only.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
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

// Seconds east of UTC, as localtime gave them at preparation.
volatile long utc_offset = 0;

// Writes the decimal digits of value, at least width of them, at p.
char *put_number(char *p, long value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 24);
  while (n < width) digits[n++] = '0';
  while (n > 0) *p++ = digits[--n];
  return p;
}

// The civil date of a day count since 1970-01-01 (proleptic Gregorian).
void civil_from_days(long z, long *year, int *month, int *day) {
  z += 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

// "%Y-%m-%dT%T%z: " for now, without the C library's time conversion.
size_t signal_safe_prefix(char *buf) {
  long offset = utc_offset;
  long t = static_cast<long>(time(nullptr)) + offset;
  long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  long secs = t - days * 86400;
  long year;
  int month, day;
  civil_from_days(days, &year, &month, &day);
  char *p = buf;
  p = put_number(p, year, 4);
  *p++ = '-';
  p = put_number(p, month, 2);
  *p++ = '-';
  p = put_number(p, day, 2);
  *p++ = 'T';
  p = put_number(p, secs / 3600, 2);
  *p++ = ':';
  p = put_number(p, secs / 60 % 60, 2);
  *p++ = ':';
  p = put_number(p, secs % 60, 2);
  *p++ = offset < 0 ? '-' : '+';
  long abs_offset = offset < 0 ? -offset : offset;
  p = put_number(p, abs_offset / 3600 * 100 + abs_offset / 60 % 60, 4);
  *p++ = ':';
  *p++ = ' ';
  return static_cast<size_t>(p - buf);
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

void log_prepare_signal_safe(void) {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) utc_offset = local.tm_gmtoff;
}

void write_log_signal_safe(const char *message) {
  if (log_path == nullptr) return;
  int fd = open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write, so that the record stays whole beside other appenders.
  char record[512];
  size_t n = signal_safe_prefix(record);
  size_t len = strlen(message);
  if (len > sizeof record - n) len = sizeof record - n;
  memcpy(record + n, message, len);
  ssize_t written = write(fd, record, n + len);
  (void)written;
  close(fd);
}
