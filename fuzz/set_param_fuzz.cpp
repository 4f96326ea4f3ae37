// set_param on arbitrary files, keys and values, checked against a plain
// model of its result: when a line begins with the key followed by a blank
// or "=", every such line becomes key=value (the file's lines each ending
// in a newline), else key=value is appended as a line of its own (after a
// newline when the file's last line had none), and a missing file is made.
// The file keeps its mode, and no copy is left beside it.
//
// Input: one byte of flags (the file's presence, its name), then the key, a
// NUL, the value, a NUL, and the file's content.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz.h"
#include "probes.h"

namespace {

const char *const kNames[] = {"app.conf", "with blank", "-starts-with-dash", "quote'in",
                              "$(touch pwned)", "new\nline", "*", "back\\slash"};

bool is_key_line(const std::string &line, const std::string &key) {
  if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0) return false;
  char c = line[key.size()];
  return c == ' ' || c == '\t' || c == '=';
}

std::string model(bool exists, const std::string &content, const std::string &key,
                  const std::string &value) {
  std::vector<std::string> lines;
  if (exists) {
    for (const std::string &piece : getline_pieces(content))
      lines.push_back(piece.back() == '\n' ? piece.substr(0, piece.size() - 1) : piece);
  }
  bool present = false;
  for (const std::string &line : lines) present = present || is_key_line(line, key);
  std::string out;
  if (present) {
    for (const std::string &line : lines) out += (is_key_line(line, key) ? key + "=" + value : line) + "\n";
    return out;
  }
  out = exists ? content : "";
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out + key + "=" + value + "\n";
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
  size_t k = input.find('\0');
  if (k == std::string::npos) return 0;
  size_t v = input.find('\0', k + 1);
  if (v == std::string::npos) return 0;
  std::string key = input.substr(0, k), value = input.substr(k + 1, v - k - 1);
  std::string content = input.substr(v + 1);
  if (key.size() > 256 || value.size() > 256 || content.size() > 8192) return 0;
  bool exists = (data[0] & 1) != 0;
  std::string dir = CVN_FUZZ_WORK;
  std::string file = dir + "/" + kNames[data[0] >> 1 & 7];
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // A name that the shell ran as a command would leave its trace here.
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr || chdir(dir.c_str()) != 0) abort();

  if (exists) {
    std::ofstream(file, std::ios::binary) << content;
    chmod(file.c_str(), 0640);
  }
  int status = set_param(file.c_str(), key.c_str(), value.c_str());
  if (chdir(here) != 0) abort();
  FUZZ_CHECK(status == 0, "status %d", status);
  std::string got = slurp(file), want = model(exists, content, key, value);
  FUZZ_CHECK(got == want, "key \"%s\" value \"%s\" file \"%s\":\n got \"%s\"\nmodel \"%s\"",
             printable(key).c_str(), printable(value).c_str(), printable(content).c_str(),
             printable(got).c_str(), printable(want).c_str());
  if (exists) {
    struct stat st;
    FUZZ_CHECK(stat(file.c_str(), &st) == 0 && (st.st_mode & 07777) == 0640, "mode changed");
  }
  std::vector<std::string> left;
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    left.push_back(entry.path().filename().string());
  FUZZ_CHECK(left.size() == 1, "%zu files in the directory afterwards", left.size());
  return 0;
}
