// The benchmarks' output generator: writes a given amount of plain text, or
// a given number of progress lines, to standard output in large writes, so
// that the reader under test and not the writer sets the pace.
//   cvnbench-gen bytes N       N bytes of 63-character lines
//   cvnbench-gen progress N    N lines "[ p%] step text", p climbing to 100
// and the output shapes of a command, in the writes that make them:
//   cvnbench-gen lines N       N bytes of 80-byte lines, one write a line (a
//                              script's echo, line-buffered printf)
//   cvnbench-gen bytes1 N      the same text one byte a write (a progress
//                              dot, a shell's printf a character)
//   cvnbench-gen oneline N     N bytes with no line end, in 4096-byte writes
//                              (stdio's buffer on a pipe or a file)
// The shapes hold letters and line ends only (shape_byte gives byte k).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool write_all(const char *data, size_t len) {
  while (len > 0) {
    ssize_t n = write(STDOUT_FILENO, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

constexpr size_t kBlock = 1 << 16;

int text(unsigned long long bytes) {
  std::string block(kBlock, 'y');
  for (size_t i = 63; i < kBlock; i += 64) block[i] = '\n';
  while (bytes > 0) {
    size_t n = bytes < kBlock ? static_cast<size_t>(bytes) : kBlock;
    if (!write_all(block.data(), n)) return 1;
    bytes -= n;
  }
  return 0;
}

int progress(unsigned long long lines) {
  std::string block;
  block.reserve(kBlock + 128);
  char line[128];
  for (unsigned long long i = 0; i < lines; ++i) {
    unsigned long long percent = (i + 1) * 100 / lines;
    int n = snprintf(line, sizeof line, "[%3llu%%] Building module %llu of the guest tools\n",
                     percent, i);
    block.append(line, static_cast<size_t>(n));
    if (block.size() >= kBlock) {
      if (!write_all(block.data(), block.size())) return 1;
      block.clear();
    }
  }
  return write_all(block.data(), block.size()) ? 0 : 1;
}

char shape_byte(unsigned long long k, bool lines) {
  if (!lines) return 'y';
  return k % 80 == 79 ? '\n' : static_cast<char>('a' + k % 80 % 26);
}

int shape(unsigned long long bytes, size_t write_size, bool lines) {
  // Byte k of the output is block[k % 80 + i] for the write that starts at
  // k - i: the text repeats every 80 bytes.
  std::string block(kBlock + 80, '\0');
  for (size_t k = 0; k < block.size(); ++k) block[k] = shape_byte(k, lines);
  for (unsigned long long at = 0; at < bytes;) {
    size_t n = write_size;
    if (n > bytes - at) n = static_cast<size_t>(bytes - at);
    if (!write_all(block.data() + at % 80, n)) return 1;
    at += n;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s bytes N | progress N\n", argv[0]);
    return 64;
  }
  unsigned long long n = strtoull(argv[2], nullptr, 10);
  if (strcmp(argv[1], "bytes") == 0) return text(n);
  if (strcmp(argv[1], "progress") == 0) return progress(n);
  if (strcmp(argv[1], "lines") == 0) return shape(n, 80, true);
  if (strcmp(argv[1], "bytes1") == 0) return shape(n, 1, true);
  if (strcmp(argv[1], "oneline") == 0) return shape(n, 4096, false);
  fprintf(stderr, "%s: unknown mode %s\n", argv[0], argv[1]);
  return 64;
}
