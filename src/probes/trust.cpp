// The package's owner check (trust.h).
//
// What is checked is what runs: the whole check is made again right before
// each script starts, not only at start. Once every step from / to the
// script is root's and writable by root alone, no other user can change,
// rename or replace any of them, so the name that the shell opens a moment
// after the walk is the file that the walk passed; a later change (a copy
// made writable while the welcome screen is up) is found by the walk before
// the run it would reach. Running each script through an opened descriptor
// would change the $0 that the install script finds the package by, and a
// copy into a root-only place would still have to trust the payload and
// the module sources that the install script takes from the package; the
// walk covers the package's whole tree, those included.
//
// A walk that passes says who may open the files now, not who has them
// open: a descriptor opened for writing while a script was a user's still
// writes it after root's chown. So before a script runs, no other process
// may hold it open for writing either. What the refusal advises is what
// clears both: a fresh unpack makes new files, which no descriptor opened
// before reaches, in a new directory of root's, above which nothing is
// another user's.
#include "trust.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <set>
#include <tuple>
#include <utility>

#include "dialog.h"
#include "package.h"
#include "paths.h"
#include "process.h"
#include "writers.h"

namespace {

constexpr int kMaxLinks = 40;  // as the kernel follows at most
constexpr int kMaxDepth = 64;  // of the package's own tree

// The package's scripts, relative to the package root: the run starts them
// by these names from there; then the parts that install and pm.sh source.
const char *const kScripts[] = {"install", "installer/pm.sh", "installer/check_selinux.sh",
                                "installer/check_disk_space.sh", "installer/lists.sh",
                                "installer/journal.sh", "installer/scratch.sh",
                                "installer/build_tree.sh", "installer/modules.sh",
                                "installer/dkms.sh", "installer/signing.sh",
                                "installer/removal.sh"};

bool under(const std::string &path, const std::string &dir) {
  if (dir == "/") return true;
  return path == dir ||
         (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
          path[dir.size()] == '/');
}

std::string parent_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

std::string joined(const std::string &dir, const std::string &name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// The components of a path, pushed so that the first is taken first.
void push_components(std::vector<std::string> *todo, const std::string &path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo->push_back(*it);
}

bool read_link(const std::string &path, std::string *target) {
  char buf[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return false;
  target->assign(buf, static_cast<size_t>(n));
  return true;
}

// One entry the walk passes, links included.
void check_entry(const std::string &path, const struct stat &st, const std::string &package,
                 std::vector<TrustFinding> *out) {
  if (st.st_uid != 0) {
    out->push_back({TrustProblem::Owner, path, st.st_uid, st.st_mode & 07777, ""});
    return;
  }
  if (S_ISLNK(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return;
  // Others may add names to a sticky directory of root's, but they cannot
  // rename or remove root's own entries there. Inside the package they
  // could add a script that is not there yet: no exception there.
  bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
  if (sticky && (package.empty() || !under(path, package))) return;
  out->push_back({TrustProblem::Writable, path, st.st_uid, st.st_mode & 07777, ""});
}

// The package's own tree, each entry as check_entry says; a link's target
// is walked so that it may not lead out of the package.
void check_tree(const std::string &dir, const std::string &package, const std::string &top,
                int depth, std::vector<TrustFinding> *out) {
  if (depth > kMaxDepth) {
    out->push_back({TrustProblem::Unexamined, dir, 0, 0, "too deep"});
    return;
  }
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) {
    out->push_back({TrustProblem::Unexamined, dir, 0, 0, strerror(errno)});
    return;
  }
  std::vector<std::string> names;
  while (struct dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  for (const std::string &name : names) {
    std::string path = joined(dir, name);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) out->push_back({TrustProblem::Unexamined, path, 0, 0, strerror(errno)});
      continue;
    }
    check_entry(path, st, package, out);
    if (S_ISLNK(st.st_mode)) {
      for (TrustFinding &f : trust_walk(path, package, top)) out->push_back(std::move(f));
    } else if (S_ISDIR(st.st_mode)) {
      check_tree(path, package, top, depth + 1, out);
    }
  }
}

// Every finding once, in the order found.
std::vector<TrustFinding> unique(std::vector<TrustFinding> all) {
  std::set<std::tuple<std::string, int, long>> seen;
  std::vector<TrustFinding> out;
  for (TrustFinding &f : all)
    if (seen.insert({f.path, static_cast<int>(f.problem), f.pid}).second)
      out.push_back(std::move(f));
  return out;
}

// Each other process that holds one of the files open for writing.
void check_writers(const std::vector<std::string> &files, std::vector<TrustFinding> *out) {
  for (const WriterFinding &w : open_for_writing(files))
    out->push_back({TrustProblem::OpenForWriting, w.path, 0, 0, w.command, w.pid});
}

void append(std::vector<TrustFinding> *to, std::vector<TrustFinding> more) {
  for (TrustFinding &f : more) to->push_back(std::move(f));
}

// The working directory is the package root that the run's relative names
// ("./install") are resolved from.
void check_working_directory(const std::string &root, std::vector<TrustFinding> *out) {
  struct stat here, there;
  if (stat(".", &here) != 0 || stat(root.c_str(), &there) != 0 || here.st_dev != there.st_dev ||
      here.st_ino != there.st_ino)
    out->push_back({TrustProblem::Moved, root, 0, 0, ""});
}

std::vector<TrustFinding> package_findings(const std::string &root, const char *program) {
  std::string top = walk_top();
  std::vector<TrustFinding> all = trust_walk(root, "", top);
  if (program != nullptr) append(&all, trust_walk(program, root, top));
  for (const char *script : kScripts) append(&all, trust_walk(joined(root, script), root, top));
  check_tree(root, root, top, 0, &all);
  check_working_directory(root, &all);
  return unique(std::move(all));
}

// A path as the error screen shows it: control characters as octal
// escapes (a name may hold a line break, and must not add lines of its own
// to what root is told), and a very long one cut in the middle.
std::string shown_path(const std::string &path) {
  constexpr size_t kLongest = 120;
  std::string out;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f)
      out += textfmt("\\%03o", c);
    else
      out += static_cast<char>(c);
  }
  if (out.size() <= kLongest) return out;
  // Cut between characters, not inside one of UTF-8's.
  auto lead = [&](size_t at) {
    while (at < out.size() && (static_cast<unsigned char>(out[at]) & 0xc0) == 0x80) ++at;
    return at;
  };
  return out.substr(0, lead(kLongest / 2)) + "…" + out.substr(lead(out.size() - kLongest / 2));
}

// The rows that the error screen gives to the refusal's text: the screens'
// least height (20) less the header, the help line, the window's frame,
// margins and shadow, and the button with the row above it.
constexpr int kRefusalRows = 7;

int text_rows(const std::string &text) {
  int w = 0, h = 0;
  free(kit_reflow(text.c_str(), dialog_width, 0, 0, &w, &h));
  return h;
}

// The findings as the error screen lists them: as many, in the order
// found, as leave the whole text within the screen's rows (the first one
// always); the rest are counted (the log has each of them).
std::string listed(const std::vector<TrustFinding> &findings,
                   const std::function<std::string(const std::string &)> &whole) {
  auto more_line = [](size_t rest) {
    return textfmt(_("… and %zu more, listed in the log."), rest);
  };
  std::string list;
  size_t shown = 0;
  while (shown < findings.size()) {
    std::string next = (shown == 0 ? "" : list + "\n") + trust_finding_text(findings[shown], true);
    size_t rest = findings.size() - shown - 1;
    std::string tried = rest == 0 ? next : next + "\n" + more_line(rest);
    if (shown > 0 && text_rows(whole(tried)) > kRefusalRows) break;
    list = next;
    ++shown;
  }
  if (shown < findings.size()) list.append("\n").append(more_line(findings.size() - shown));
  return list;
}

void log_findings(const std::vector<TrustFinding> &findings) {
  catalogue_distrust();
  for (const TrustFinding &f : findings)
    write_log("Package check: %s\n", trust_finding_text(f, false).c_str());
}

// Where the advice unpacks the tarball: a new directory in root's home,
// made root's alone by the mkdir that makes it (it fails, and the command
// stops, when the directory is there already).
const char kFreshDir[] = "/root/corvane";

// Logs every finding and ends the run with the error that names them and
// says what fixes them. The package's directory is named as its tarball
// unpacks it: the tarball is that name with .tar.gz.
[[noreturn]] void refuse(const std::string &root, const std::vector<TrustFinding> &findings) {
  log_findings(findings);
  std::string name = root.substr(root.rfind('/') + 1);
  std::string command = textfmt("mkdir -m 0700 %s && tar -C %s -xzf %s",
                                shell_word(kFreshDir).c_str(), shell_word(kFreshDir).c_str(),
                                shown_path(shell_word(name + ".tar.gz")).c_str());
  auto whole = [&](const std::string &list) {
    return textfmt(_("The installer runs nothing of the package in %s:\n%s\nAs root, unpack "
                     "the tarball anew where only root can write:\n%s"),
                   shown_path(root).c_str(), list.c_str(), command.c_str());
  };
  Error(1, "%s", whole(listed(findings, whole)).c_str());
}

}  // namespace

std::vector<TrustFinding> trust_walk(const std::string &path, const std::string &package,
                                     const std::string &top) {
  std::vector<TrustFinding> out;
  std::vector<std::string> todo;
  push_components(&todo, path);
  std::string cur = "/", last_link, last_target;
  struct stat st;
  if (under(cur, top)) {
    if (lstat("/", &st) != 0) {
      out.push_back({TrustProblem::Unexamined, "/", 0, 0, strerror(errno)});
      return out;
    }
    check_entry("/", st, package, &out);
  }
  bool inside = false;
  int links = 0;
  auto left = [&]() {
    if (package.empty()) return false;
    if (under(cur, package)) {
      inside = true;
      return false;
    }
    if (!inside) return false;
    out.push_back({TrustProblem::LeavesPackage, last_link.empty() ? cur : last_link, 0, 0,
                   last_target});
    return true;
  };
  while (!todo.empty()) {
    std::string name = todo.back();
    todo.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      cur = parent_of(cur);
      if (left()) return out;
      continue;
    }
    std::string next = joined(cur, name);
    if (lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR)
        out.push_back({TrustProblem::Unexamined, next, 0, 0, strerror(errno)});
      return out;
    }
    if (under(next, top)) check_entry(next, st, package, &out);
    if (S_ISLNK(st.st_mode)) {
      std::string target;
      if (++links > kMaxLinks || !read_link(next, &target)) {
        out.push_back({TrustProblem::Unexamined, next, 0, 0,
                       links > kMaxLinks ? "too many symbolic links" : strerror(errno)});
        return out;
      }
      last_link = next;
      last_target = target;
      push_components(&todo, target);
      if (target[0] == '/') {
        cur = '/';
        if (left()) return out;
      }
      continue;
    }
    cur = next;
    if (left()) return out;
  }
  return out;
}

std::string trust_finding_text(const TrustFinding &f, bool translated) {
  // On the screen a name shows no line of its own (shown_path).
  std::string path = translated ? shown_path(f.path) : f.path;
  std::string detail = translated ? shown_path(f.detail) : f.detail;
  const char *p = path.c_str(), *d = detail.c_str();
  switch (f.problem) {
    case TrustProblem::Owner:
      return translated ? textfmt(_("%s belongs to user %u, not to root."), p, f.uid)
                        : textfmt("%s belongs to the user with id %u, not to root", p, f.uid);
    case TrustProblem::Writable:
      return translated
                 ? textfmt(_("%s can be changed by users other than root (mode %04o)."), p, f.mode)
                 : textfmt("%s can be changed by users other than root (mode %04o)", p, f.mode);
    case TrustProblem::LeavesPackage:
      return translated
                 ? textfmt(_("%s is a symbolic link that leads out of the package (to %s)."), p, d)
                 : textfmt("%s is a symbolic link that leads out of the package (to %s)", p, d);
    case TrustProblem::Unexamined:
      return translated ? textfmt(_("%s cannot be examined (%s)."), p, d)
                        : textfmt("%s cannot be examined (%s)", p, d);
    case TrustProblem::Moved:
      return translated ? textfmt(_("The working directory is no longer the package root %s."), p)
                        : textfmt("the working directory is no longer the package root %s", p);
    case TrustProblem::OpenForWriting:
      return translated ? textfmt(_("%s is open for writing in process %ld (%s)."), p, f.pid, d)
                        : textfmt("%s is open for writing in process %ld (%s)", p, f.pid, d);
  }
  return f.path;
}

void trust_package(const char *program) {
  std::string root = package_root();
  std::vector<TrustFinding> findings = package_findings(root, program);
  std::vector<std::string> scripts;
  for (const char *script : kScripts) scripts.push_back(joined(root, script));
  check_writers(scripts, &findings);
  if (!findings.empty()) refuse(root, findings);
}

void trust_script(const char *relative) {
  std::string root = package_root();
  std::vector<TrustFinding> findings = package_findings(root, nullptr);
  std::vector<TrustFinding> own = trust_walk(package_file(relative), root, walk_top());
  findings.insert(findings.end(), own.begin(), own.end());
  // (What the script sources runs too: the parts.)
  std::vector<std::string> scripts = {package_file(relative)};
  for (const char *script : kScripts) scripts.push_back(package_file(script));
  check_writers(scripts, &findings);
  findings = unique(std::move(findings));
  if (!findings.empty()) refuse(root, findings);
}

namespace {

// Logs every finding of the installed copy and ends the run with the
// error that says what to do. The screen names the first finding only, so
// that the error fits the smallest screen whatever the paths; the log has
// them all. The texts are the original ones: the program may be the
// installed copy's own, its catalogues among what was found.
[[noreturn]] void refuse_installed_copy(const std::string &dir,
                                        const std::vector<TrustFinding> &findings) {
  catalogue_distrust();
  for (const TrustFinding &f : findings)
    write_log("Installed copy check: %s\n", trust_finding_text(f, false).c_str());
  auto whole = [&](const std::string &list) {
    return textfmt(_("The installer removes or upgrades nothing with the installed copy in %s:\n%s\n\nA "
                     "user who could change its lists (manifest, contents, journal) could have added any "
                     "file for root to delete. Check the manifest and the contents list for entries that "
                     "Corvane Tools did not install, then make the copy root's alone again, or remove it by "
                     "hand."),
                   shown_path(dir).c_str(), list.c_str());
  };
  Error(1, "%s", whole(listed(findings, whole)).c_str());
}

// What the removal runs (the script and the parts it sources) and what it
// and an upgrade read: no other process may hold them open for writing, or
// it could change them after the walk.
const char *const kCopyFiles[] = {"install", "installer/lists.sh", "installer/journal.sh",
                                  "installer/scratch.sh", "installer/build_tree.sh",
                                  "installer/modules.sh", "installer/dkms.sh",
                                  "installer/signing.sh", "installer/removal.sh", "manifest",
                                  "contents", "journal", "VERSION"};

// Every finding of the installed copy at dir, in the order found; none when
// there is no copy.
std::vector<TrustFinding> installed_copy_findings(const char *dir) {
  std::vector<TrustFinding> all;
  struct stat st;
  if (lstat(dir, &st) != 0 && errno == ENOENT) return all;
  std::string top = walk_top();
  all = trust_walk(dir, "", top);
  char canon[PATH_MAX];
  if (realpath(dir, canon) != nullptr && stat(canon, &st) == 0 && S_ISDIR(st.st_mode)) {
    // The copy itself as a directory of the package: sticky or not, no one
    // else may add a list to it.
    check_entry(canon, st, canon, &all);
    check_tree(canon, canon, top, 0, &all);
    std::vector<std::string> files;
    for (const char *file : kCopyFiles) files.push_back(joined(canon, file));
    check_writers(files, &all);
  }
  return unique(std::move(all));
}

}  // namespace

void trust_installed_copy(const char *dir) {
  std::vector<TrustFinding> findings = installed_copy_findings(dir);
  if (!findings.empty()) refuse_installed_copy(dir, findings);
}
