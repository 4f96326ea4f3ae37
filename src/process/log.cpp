// The installer log: one plain-text file that only grows. Every record is
// on disk, and the file closed again, before the code that made it goes on,
// so that nothing is lost when the process ends abruptly and a deleted file
// is simply created anew. A record is opened, checked, written and closed
// on its own, but for the records that one read of a command's output
// gives: those are gathered (each whole, with its own stamp) and written
// together by one open, check, write and close before the runner reads
// again (log_batch_begin and log_batch_end).
//
// The log lies in a directory of the system and the installer runs as root,
// so the path is never followed blindly: a symbolic link at it (dangling or
// not) is refused by the open itself, a FIFO cannot hang it (it opens
// without blocking, which is cleared again at once), and what opens must be
// a regular file owned by the installer's own user (root in a real run). A
// new log is made 0600 whatever the umask. Every record that does not reach
// the file whole is counted, with the reason of the last such failure, so
// that the screens can say that the log is incomplete instead of sending
// the user to it.
//
// Every write still opens, checks and closes the file, but the open is
// relative to a descriptor of the log's directory that is kept for the run
// (made again when log_path changes, or when the directory it stands for is
// gone): a command's long output is thousands of records a second, and
// resolving the whole path each time was a good part of a record's cost.
//
// A command's output is logged as it came, every byte of it, with one
// exception for the terminal that shows the log with cat or less: a byte
// that would drive that terminal instead of being shown (a control byte
// other than tab and line feed, DEL, or a C1 control in its UTF-8 form) is
// written as \xHH, two lower-case hex digits per byte, and so is a
// backslash that stands before an "x" or ends the record ("\x5c"). Every
// "\xHH" in a command's output record is thus one byte of the output, and
// every other byte is the output's own.
//
// A signal handler may write records too, through write_log_signal_safe: it
// uses only open, write, close and time, and stamps the record with the
// local time's offset from UTC as it was when log_prepare_signal_safe ran
// (localtime and strftime are not async-signal-safe). A change of the offset
// in between (a summer-time switch during the run) shows in that record only.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "process.h"

const char *log_path = nullptr;

namespace {

// Only the main thread logs (the progress thread never does), and the
// signal handler's records are not counted: plain counters do.
int failed_records = 0;
int written_records = 0;
const char *failure_reason = nullptr;
char failure_text[128];

// The installer's own user, asked once: the owner every log must have.
const uid_t own_uid = geteuid();

// Only the type and the owner. Measured against open, write and close
// alone, a full fstat between them made a record of 4 KiB about 30 %
// slower, a statx asking for these two fields about 15 %. Async-signal-safe.
bool type_and_owner(int fd, unsigned *mode, unsigned *owner) {
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_UID, &sx) == 0 &&
      (sx.stx_mask & (STATX_TYPE | STATX_UID)) == (STATX_TYPE | STATX_UID)) {
    *mode = sx.stx_mode;
    *owner = sx.stx_uid;
    return true;
  }
  struct stat st;  // a kernel without statx
  if (fstat(fd, &st) != 0) return false;
  *mode = st.st_mode;
  *owner = st.st_uid;
  return true;
}

// What opened at the log's path must be a regular file of the installer's
// own user; -1 and why otherwise, the descriptor closed. A regular file
// ignores O_NONBLOCK, so the flag that kept a FIFO from hanging the open
// can stay. Async-signal-safe.
int checked(int fd, const char **why) {
  unsigned mode = 0, owner = 0;
  if (!type_and_owner(fd, &mode, &owner) || !S_ISREG(mode)) {
    *why = N_("it is not a regular file");
  } else if (owner != own_uid) {
    *why = N_("it is not owned by root");
  } else {
    return fd;
  }
  int saved = errno;
  close(fd);
  errno = saved;
  return -1;
}

constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// Opens the log for appending as above, with async-signal-safe calls only;
// -1 and why on failure (why: a catalogue key, or null for errno's text).
int open_checked(const char *path, const char **why) {
  *why = nullptr;
  int fd = open(path, kOpenFlags, 0600);
  if (fd < 0) {
    if (errno == ELOOP) *why = N_("it is a symbolic link");
    return -1;
  }
  return checked(fd, why);
}

// The log's directory, opened once for the path it was opened for. Only
// the main thread logs through it.
struct LogDirectory {
  int fd = -1;
  char path[4096] = "";  // the log_path it belongs to
  const char *name = nullptr;  // the file's name within path
};
LogDirectory log_dir;

void forget_directory(void) {
  if (log_dir.fd >= 0) close(log_dir.fd);
  log_dir.fd = -1;
  log_dir.path[0] = '\0';
}

bool open_directory(const char *path) {
  forget_directory();
  // A relative path would follow the working directory.
  size_t len = strlen(path);
  if (path[0] != '/' || len >= sizeof log_dir.path || path[len - 1] == '/') return false;
  memcpy(log_dir.path, path, len + 1);
  char *slash = strrchr(log_dir.path, '/');
  const char *dir = "/";
  if (slash != log_dir.path) {
    *slash = '\0';
    dir = log_dir.path;
  }
  log_dir.fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  *slash = '/';
  log_dir.name = slash + 1;
  if (log_dir.fd < 0) {
    log_dir.path[0] = '\0';
    return false;
  }
  return true;
}

// The log opened for one record: through the kept directory where it is
// the same path, else by the whole path (and the directory kept for the
// next record). A directory that was removed since takes no new file: the
// path is then resolved again, for a directory made anew at it.
int open_record(const char **why) {
  *why = nullptr;
  if (log_dir.fd < 0 || strcmp(log_dir.path, log_path) != 0) open_directory(log_path);
  if (log_dir.fd < 0) return open_checked(log_path, why);
  int fd = openat(log_dir.fd, log_dir.name, kOpenFlags, 0600);
  if (fd < 0 && errno == ENOENT && open_directory(log_path))
    fd = openat(log_dir.fd, log_dir.name, kOpenFlags, 0600);
  if (fd < 0) {
    if (errno == ELOOP) *why = N_("it is a symbolic link");
    return -1;
  }
  return checked(fd, why);
}

void note_failure(const char *why, int err) {
  ++failed_records;
  if (why != nullptr) {
    failure_reason = why;
  } else {
    snprintf(failure_text, sizeof failure_text, "%s", strerror(err));
    failure_reason = failure_text;
  }
}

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

// Seconds east of UTC, as localtime gave them at preparation.
volatile long utc_offset = 0;

// Writes the decimal digits of value, at least width of them, at p.
char *put_number(char *p, long value, int width) { return p + signal_safe_number(p, value, width); }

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

namespace {

// Writes records (whole, one after the other in `data`, record i ending at
// ends[i]) with one write, the log opened, checked and closed around it,
// and counts each: a record is written when the write took all of it.
void put_records(const char *data, const size_t *ends, size_t count) {
  if (count == 0) return;
  const size_t total = ends[count - 1];
  const char *why;
  int fd = open_record(&why);
  if (fd < 0) {
    int err = errno;
    for (size_t i = 0; i < count; ++i) note_failure(why, err);
    return;
  }
  size_t done = 0;
  int err = ENOSPC;  // what a write that writes nothing stands for
  while (done < total) {
    ssize_t n = write(fd, data + done, total - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // A delayed write error (a full network or quota-bound file system)
  // shows only at the close.
  if (close(fd) != 0 && done == total && errno != EINTR) {
    err = errno;
    done = 0;
  }
  for (size_t i = 0; i < count; ++i) {
    if (ends[i] <= done)
      ++written_records;
    else
      note_failure(nullptr, err);
  }
}

// The output records gathered between log_batch_begin and log_batch_end.
// It holds the records of a 64 KiB read (the runners' largest) whatever
// their bytes, each escaped byte four; one that would not fit writes what
// is gathered first.
//
// A signal handler that ends or stops the process writes the whole records
// gathered and not yet written before its own (write_log_signal_safe), so
// that they stand in the log before the signal's: `ready` is where they
// end, or 0 once the main thread's write has them, and `taken` where the
// handler's write ended. The handler runs only on the main thread (every
// other thread blocks those signals) and never while put_batch writes
// (blocked there too): it finds the records either all still to write or
// all written, so that none is written twice, torn or lost.
constexpr size_t kBatchRecords = 64;
constexpr size_t kBatchBytes = 4 * (65536 + kLogOutputMax) + kBatchRecords * 66;
struct Batch {
  bool open = false;
  size_t len = 0;
  size_t count = 0;
  size_t ends[kBatchRecords];
  std::atomic<size_t> ready{0};
  std::atomic<size_t> taken{0};
  char bytes[kBatchBytes];
};
Batch batch;

// Two calls of sigprocmask a batch, against the four system calls a record
// that the batch saves.
void put_batch(void) {
  sigset_t block, saved;
  signals_exit_set(&block);
  sigaddset(&block, SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &block, &saved);
  size_t from = batch.taken.load(), first = 0;
  while (first < batch.count && batch.ends[first] <= from) ++first;
  // The records' ends from where the write starts.
  for (size_t i = first; i < batch.count; ++i) batch.ends[i] -= from;
  put_records(batch.bytes + from, batch.ends + first, batch.count - first);
  batch.ready.store(0);
  batch.taken.store(0);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  batch.len = 0;
  batch.count = 0;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void put_record(const char *record, size_t total) {
  // Gathered records came first.
  if (batch.count > 0) put_batch();
  put_records(record, &total, 1);
}

size_t put_prefix(char *buf) {
  size_t n = static_cast<size_t>(log_timestamp(buf, 64));
  buf[n++] = ':';
  buf[n++] = ' ';
  return n;
}

// Bytes that a terminal showing the log would take as commands: the C0
// controls but tab and line feed, and DEL. The C1 controls (in UTF-8, 0xc2
// followed by 0x80 to 0x9f) are found beside them.
bool drives_terminal(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7f; }

// Whether sixteen bytes hold one below 0x20 (tab and line feed among
// them), DEL, a backslash or 0xc2: the bytes that log_output looks at one
// by one. The compiler makes a few vector instructions of it.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));
bool may_escape(const unsigned char *p) {
  Bytes16 v;
  memcpy(&v, p, sizeof v);
  auto hits = (v < 0x20) | (v == 0x7f) | (v == '\\') | (v == 0xc2);
  uint64_t half[2];
  memcpy(half, &hits, sizeof half);
  return (half[0] | half[1]) != 0;
}

char *put_escape(char *p, unsigned char c) {
  static const char hex[] = "0123456789abcdef";
  *p++ = '\\';
  *p++ = 'x';
  *p++ = hex[c >> 4];
  *p++ = hex[c & 15];
  return p;
}

}  // namespace

void write_log(const char *fmt, ...) {
  if (log_path == nullptr) return;
  // The record goes out in one write. A command's output is logged in
  // blocks of nearly a stdio buffer's size, so a stream would split every
  // such record in two writes and add a seek and a stat to every open: on a
  // command with much output that made the runner about 40 % slower.
  char stack[8192];
  char *record = stack;
  size_t prefix = put_prefix(stack);
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  va_copy(again, ap);
  int len = vsnprintf(stack + prefix, sizeof stack - prefix, fmt, ap);
  va_end(ap);
  if (len < 0) len = 0;
  size_t total = prefix + static_cast<size_t>(len);
  if (total >= sizeof stack) {
    record = static_cast<char *>(malloc(total + 1));
    if (record != nullptr) {
      memcpy(record, stack, prefix);
      vsnprintf(record + prefix, static_cast<size_t>(len) + 1, fmt, again);
    } else {
      record = stack;  // the record as far as it fits
      total = sizeof stack - 1;
    }
  }
  va_end(again);
  put_record(record, total);
  if (record != stack) free(record);
}

namespace {

// The record of a piece of output, at most kLogOutputMax bytes of it, made
// at record (room for kPrefixRoom + 4 × len bytes); its length.
size_t make_output_record(char *record, const char *data, size_t len) {
  char *p = record + put_prefix(record);
  const unsigned char *in = reinterpret_cast<const unsigned char *>(data);
  size_t i = 0;
  while (i < len) {
    // Most output has nothing to escape: it is copied sixteen bytes at a
    // time until they hold a byte that may need it.
    for (; i + 16 <= len && !may_escape(in + i); i += 16, p += 16) memcpy(p, in + i, 16);
    for (size_t stop = i + 16 < len ? i + 16 : len; i < stop; ++i) {
      unsigned char c = in[i];
      if (drives_terminal(c)) {
        p = put_escape(p, c);
      } else if (c == '\\' && (i + 1 == len || in[i + 1] == 'x')) {
        p = put_escape(p, c);
      } else if (c == 0xc2 && i + 1 < len && in[i + 1] >= 0x80 && in[i + 1] <= 0x9f) {
        p = put_escape(p, c);
        p = put_escape(p, in[++i]);
      } else {
        *p++ = static_cast<char>(c);
      }
    }
  }
  return static_cast<size_t>(p - record);
}

// The stamp (at most 63 bytes, log_timestamp's buffer) and ": ", then each
// byte at most one escape of four.
constexpr size_t kPrefixRoom = 66;
constexpr size_t kRecordRoom = kPrefixRoom + 4 * kLogOutputMax;

}  // namespace

void log_output(const char *data, size_t len) {
  if (log_path == nullptr || len == 0) return;
  if (len > kLogOutputMax) len = kLogOutputMax;
  if (!batch.open) {
    char record[kRecordRoom];
    put_record(record, make_output_record(record, data, len));
    return;
  }
  if (batch.count == kBatchRecords || kBatchBytes - batch.len < kRecordRoom) put_batch();
  batch.len += make_output_record(batch.bytes + batch.len, data, len);
  batch.ends[batch.count++] = batch.len;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  batch.ready.store(batch.len);
}

void log_batch_begin(void) { batch.open = true; }

void log_batch_end(void) {
  batch.open = false;
  if (batch.count > 0) put_batch();
}

int log_open_fd(void) {
  if (log_path == nullptr) return -1;
  const char *why;
  int fd = open_checked(log_path, &why);
  if (fd < 0) {
    note_failure(why, errno);
    return -1;
  }
  // The descriptor lives on in other processes: it blocks as files do.
  fcntl(fd, F_SETFL, O_APPEND);
  return fd;
}

int log_failed_count(void) { return failed_records; }
int log_written_count(void) { return written_records; }
const char *log_failure_reason(void) {
  if (failure_reason == nullptr) return nullptr;
  return failure_reason == failure_text ? failure_text : _(failure_reason);
}

void signals_exit_set(sigset_t *set) {
  static constexpr int kExitSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,   SIGUSR2,
                                         SIGALRM, SIGPIPE, SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF};
  sigemptyset(set);
  for (int sig : kExitSignals) sigaddset(set, sig);
}

void log_prepare_signal_safe(void) {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) utc_offset = local.tm_gmtoff;
}

void write_log_signal_safe(const char *message) {
  if (log_path == nullptr) return;
  const char *why;
  int fd = open_checked(log_path, &why);
  if (fd < 0) return;
  // Records that the main thread gathered and has not written yet came
  // before.
  size_t ready = batch.ready.exchange(0);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (ready > 0) {
    size_t from = batch.taken.load();
    ssize_t put = write(fd, batch.bytes + from, ready - from);
    (void)put;
    batch.taken.store(ready);
  }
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
