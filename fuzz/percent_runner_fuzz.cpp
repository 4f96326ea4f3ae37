// The percent runner's reading of a command's output: arbitrary output, an
// output buffer of any size and any step layout. The buffer must hold the
// output's first bytes as a C string sees each line, zero-filled behind;
// the record must hold the last progress line's percentage and text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz.h"
#include "process.h"
#include "progress.h"

namespace {

constexpr char kUntouched = '\xaa';

int model_value(const std::string &line) {
  std::string digits = line.substr(1, 3);
  return static_cast<int>(strtol(digits.c_str(), nullptr, 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  size_t outLen = (static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8) % 12000;
  int steps = 1 + data[2] % 5;
  int step = data[2] / 5 % steps;
  std::string output(reinterpret_cast<const char *>(data) + 3, size - 3);

  ProgressData rec;
  memset(&rec, 0, sizeof rec);
  snprintf(rec.text, sizeof rec.text, "%s", "before");
  rec.percent = -12345;
  rec.steps = steps;
  rec.step = step;
  rec.action = ACTION_INSTALL;
  rec.display = nullptr;
  std::vector<char> out(outLen, kUntouched);

  FILE *stream = stream_over(output);
  if (stream == nullptr) return 0;
  read_progress_output(stream, &rec, outLen != 0 ? out.data() : nullptr, outLen);
  fclose(stream);

  std::string copy;
  std::string text = "before";
  int percent = -12345;
  std::vector<std::string> pieces = fgets_pieces(output, 4096);
  for (const std::string &piece : pieces) {
    std::string line = c_text(piece);
    copy += line;
    for (char &ch : line)
      if (ch == '\n') ch = ' ';
    if (!line.empty() && line[0] == '[') {
      int value = model_value(line);
      percent = steps <= 1 ? value : (step * 100 + value) / steps;
      text = line.size() > 7 ? line.substr(7) : "";
    }
  }
  FUZZ_CHECK(rec.percent == percent, "percent %d, model %d", rec.percent, percent);
  FUZZ_CHECK(strnlen(rec.text, sizeof rec.text) < sizeof rec.text, "text not terminated");
  FUZZ_CHECK(text == rec.text, "text \"%s\", model \"%s\"", printable(rec.text).c_str(),
             printable(text).c_str());

  if (outLen != 0) {
    std::string want(outLen, kUntouched);
    if (!pieces.empty()) {
      want.assign(outLen, '\0');
      memcpy(want.data(), copy.data(), copy.size() < outLen ? copy.size() : outLen);
    }
    FUZZ_CHECK(std::string(out.data(), outLen) == want, "output copy of %zu bytes differs",
               outLen);
  }
  return 0;
}
