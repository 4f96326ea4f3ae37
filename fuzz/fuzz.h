// Helpers shared by the fuzz targets: a stream over the input bytes, the
// input cut into the pieces that fgets or getline would read, and a check
// that stops the run with a message when the code and the model disagree.
#ifndef CVN_FUZZ_H
#define CVN_FUZZ_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// A read-only stream over the bytes (an empty one for no bytes).
inline FILE *stream_over(const std::string &bytes) {
  if (bytes.empty()) return fopen("/dev/null", "r");
  return fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "r");
}

// The pieces that fgets with a buffer of size bytes reads: up to size - 1
// bytes each, a newline ending a piece early.
inline std::vector<std::string> fgets_pieces(const std::string &bytes, size_t size) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = at;
    while (end < bytes.size() && end - at < size - 1) {
      if (bytes[end++] == '\n') break;
    }
    out.push_back(bytes.substr(at, end - at));
    at = end;
  }
  return out;
}

// The lines that getline reads: through each newline, and a last one
// without it.
inline std::vector<std::string> getline_pieces(const std::string &bytes) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t nl = bytes.find('\n', at);
    size_t end = nl == std::string::npos ? bytes.size() : nl + 1;
    out.push_back(bytes.substr(at, end - at));
    at = end;
  }
  return out;
}

// A C string's view of bytes: up to the first NUL.
inline std::string c_text(const std::string &bytes) { return bytes.substr(0, bytes.find('\0')); }

inline std::string printable(const std::string &s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

#define FUZZ_CHECK(cond, ...)                                            \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "fuzz check failed: %s\n", #cond);                 \
      fprintf(stderr, __VA_ARGS__);                                      \
      fprintf(stderr, "\n");                                             \
      abort();                                                           \
    }                                                                    \
  } while (0)

#endif
