// The mount-table lookups on arbitrary tables: the input's first line is
// the text looked for, the rest is written as the table. get_cd_dev and
// get_fs_type must give what a plain reading of their rule gives: the first
// piece of the table (as fgets reads it into 4095 bytes) where the text
// occurs in the rest of the line after the first blank and right before a
// blank; the device before that first blank, or the field after the match
// when a blank ends it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz.h"
#include "paths.h"
#include "probes.h"

namespace {

std::optional<std::string> model(const std::string &table, const std::string &text, bool type) {
  for (const std::string &piece : fgets_pieces(table, 4095)) {
    std::string line = c_text(piece);
    size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    size_t hit = line.find(text, blank + 1);
    if (hit == std::string::npos) continue;
    size_t after = hit + text.size();
    if (after >= line.size() || line[after] != ' ') continue;
    if (!type) return line.substr(0, blank);
    size_t end = line.find(' ', after + 1);
    if (end == std::string::npos) continue;
    return line.substr(after + 1, end - after - 1);
  }
  return std::nullopt;
}

void check(const char *what, char *got, const std::optional<std::string> &want) {
  FUZZ_CHECK(want.has_value() == (got != nullptr), "%s: %s, model %s", what,
             got != nullptr ? printable(got).c_str() : "null",
             want ? printable(*want).c_str() : "null");
  if (got != nullptr)
    FUZZ_CHECK(*want == got, "%s: \"%s\", model \"%s\"", what, printable(got).c_str(),
               printable(*want).c_str());
  free(got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string input(reinterpret_cast<const char *>(data), size);
  size_t nl = input.find('\n');
  std::string text = c_text(input.substr(0, nl));
  std::string table = nl == std::string::npos ? "" : input.substr(nl + 1);

  FILE *f = fopen(sys_path(SysPath::Mounts), "w");
  if (f == nullptr) abort();
  fwrite(table.data(), 1, table.size(), f);
  fclose(f);

  check("get_cd_dev", get_cd_dev(text.c_str()), model(table, text, false));
  check("get_fs_type", get_fs_type(text.c_str()), model(table, text, true));
  return 0;
}
