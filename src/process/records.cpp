// A command's output gathered into log records. Logging every read as it
// came made a record of every byte that a command wrote on its own (a
// progress dot, a shell's printf): a log three times its output, most of it
// time stamps. Records are cut where a reader of the log expects them, at
// line ends, so that a line written in pieces is one record and the log of
// any output is at most its size plus one stamp a line (and one per
// kRecordWaitMs of a line that never ends, or per kLogOutputMax bytes of
// it); output still reaches the log within kRecordWaitMs of coming.
//
// The records that one call cuts (a 64 KiB read of a line that never ends
// is sixteen of them) are written together, with one open, check, write and
// close, before the call returns: the log's rules cost a write, not a
// record, and nothing is held back longer than before.
#include <cstring>

#include "process.h"

namespace {

// What one call cuts goes to the log together when it returns.
struct Together {
  Together() { log_batch_begin(); }
  ~Together() { log_batch_end(); }
  Together(const Together &) = delete;
  Together &operator=(const Together &) = delete;
};

// Where a cut that is not at a line end leaves a UTF-8 character whole:
// before the lead byte of a sequence that the held bytes end inside of.
// Nothing is held back when that would leave nothing to write.
size_t whole_characters(const char *p, size_t len) {
  size_t back = 0;
  while (back < 3 && back < len && (static_cast<unsigned char>(p[len - 1 - back]) & 0xc0) == 0x80)
    ++back;
  if (back == len) return len;
  unsigned char lead = static_cast<unsigned char>(p[len - 1 - back]);
  size_t need = lead >= 0xf0 && lead < 0xf8 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
  if (lead < 0xc0 || lead >= 0xf8 || back + 1 >= need) return len;  // complete, or no sequence
  return len - back - 1 > 0 ? len - back - 1 : len;
}

}  // namespace

void OutputRecords::cut(size_t upto, long now) {
  log_output(held_, upto);
  len_ -= upto;
  if (len_ > 0) memmove(held_, held_ + upto, len_);
  first_ = now;
}

void OutputRecords::add(const char *data, size_t len, long now) {
  Together together;
  while (len > 0) {
    // Whole records of what came at once go out without being held first.
    if (len_ == 0 && len >= sizeof held_) {
      const char *end = static_cast<const char *>(memrchr(data, '\n', sizeof held_));
      size_t n = end != nullptr ? static_cast<size_t>(end - data) + 1 : whole_characters(data, sizeof held_);
      log_output(data, n);
      data += n;
      len -= n;
      continue;
    }
    if (len_ == 0) first_ = now;
    size_t n = sizeof held_ - len_;
    if (n > len) n = len;
    memcpy(held_ + len_, data, n);
    len_ += n;
    data += n;
    len -= n;
    if (len_ < sizeof held_) break;
    const char *end = static_cast<const char *>(memrchr(held_, '\n', len_));
    cut(end != nullptr ? static_cast<size_t>(end - held_) + 1 : whole_characters(held_, len_), now);
  }
}

void OutputRecords::idle(long now) {
  if (len_ == 0) return;
  Together together;
  if (held_[len_ - 1] == '\n') {
    cut(len_, now);
    return;
  }
  const char *end = static_cast<const char *>(memrchr(held_, '\n', len_));
  if (end != nullptr) cut(static_cast<size_t>(end - held_) + 1, now);
}

void OutputRecords::tick(long now) {
  if (len_ == 0 || now - first_ < kRecordWaitMs) return;
  Together together;
  const char *end = static_cast<const char *>(memrchr(held_, '\n', len_));
  cut(end != nullptr ? static_cast<size_t>(end - held_) + 1 : whole_characters(held_, len_), now);
}

long OutputRecords::due_in(long now) const {
  if (len_ == 0) return -1;
  long left = first_ + kRecordWaitMs - now;
  return left > 0 ? left : 0;
}

void OutputRecords::flush() {
  Together together;
  if (len_ > 0) log_output(held_, len_);
  len_ = 0;
}
