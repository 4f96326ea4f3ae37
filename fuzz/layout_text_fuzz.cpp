// readTrimmedLines and the file-text layout's newline folding on arbitrary
// bytes: every line without its leading blanks and with one newline more,
// as a C string sees it; then each newline that another newline follows
// turned into a blank, and nothing else changed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dialog.h"
#include "fuzz.h"
#include "process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string input(reinterpret_cast<const char *>(data), size);

  std::string trimmed;
  for (const std::string &line : getline_pieces(input)) {
    size_t start = line.find_first_not_of(" \t");
    trimmed += c_text(start == std::string::npos ? "" : line.substr(start));
    trimmed += '\n';
  }
  std::string folded = trimmed;
  for (size_t i = 0; i + 1 < trimmed.size(); ++i)
    if (trimmed[i] == '\n' && trimmed[i + 1] == '\n') folded[i] = ' ';

  FILE *stream = stream_over(input);
  if (stream == nullptr) return 0;
  // Read from wherever the stream stands: both read from its start.
  fgetc(stream);
  char *lines = readTrimmedLines(stream);
  FUZZ_CHECK(lines != nullptr, "readTrimmedLines gave null");
  FUZZ_CHECK(trimmed == lines, "trimmed \"%s\", model \"%s\"", printable(lines).c_str(),
             printable(trimmed).c_str());
  free(lines);
  char *text = layout_text(stream);
  fclose(stream);
  FUZZ_CHECK(text != nullptr, "layout_text gave null");
  FUZZ_CHECK(folded == text, "folded \"%s\", model \"%s\"", printable(text).c_str(),
             printable(folded).c_str());
  free(text);
  return 0;
}
