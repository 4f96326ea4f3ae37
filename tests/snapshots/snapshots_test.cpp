// Reviewed screen snapshots: one table of every distinct screen of the
// installer's run (in the C locale, and in German, French and Russian) and
// of the dialog kit (C locale), at 80x24 (a road may set its own size),
// each compared cell by cell with a committed snapshot under
// tests/snapshots/screens: the text, the colour of every cell, and the
// focused element. The comparison waits until the
// screen matches (or the time is up) and then prints both screens and their
// difference. With CVN_SNAPSHOT_REWRITE=1 (./dev snapshots) every case
// writes its snapshots instead, once the screen has stood still for 300 ms;
// a person reads each rewritten snapshot before it is committed.
#include <gtest/gtest.h>
#include <libintl.h>
#include <locale.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "casename.h"
#include "sandbox.h"
#include "term.h"

namespace snapshots_snapshots_test {

namespace fs = std::filesystem;
using term::Term;

namespace {

// Each installer road runs once per entry, and the entry also becomes part of the snapshot
// directory ("run-de") and of the test name. "C" is a special case: shown() skips the catalogue
// for it, and the test passes LANG=C instead of LANGUAGE.
const char *const kLanguages[] = {"C", "de", "fr", "ru"};
// Put in place of "%s" in the texts made with P(). It has to equal the name the installer prints,
// because the steps wait for the completed sentence.
constexpr const char *kProduct = "Corvane Tools";

// The committed snapshots, or CVN_SNAPSHOT_DIR (where ./dev snapshots
// writes and checks a new set before it takes the place of the old).
std::string screens_dir() {
  // An empty variable counts as unset, so it falls back to the source tree instead of giving paths
  // that start at "/".
  const char *dir = getenv("CVN_SNAPSHOT_DIR");
  return dir != nullptr && *dir != '\0' ? dir : source_dir() + "/tests/snapshots/screens";
}
// Unset, empty and "0" mean compare. Any other value, even "no", makes the run overwrite
// snapshots.
bool rewriting() {
  const char *v = getenv("CVN_SNAPSHOT_REWRITE");
  return v != nullptr && *v != '\0' && std::string(v) != "0";
}

// A text the screen shows: a catalogue key looked up in the case's
// language (with the product name for one "%s"), or a literal.
struct Text {
  const char *text;
  bool key = false;
  bool product = false;
};
// L keeps the text as written in each language, T looks it up in the catalogue, and P looks it up
// and then fills in the product name. A text that the installer translates needs T or P, or the
// German, French and Russian cases would wait for English words.
Text L(const char *s) { return {s, false, false}; }
Text T(const char *s) { return {s, true, false}; }
Text P(const char *s) { return {s, true, true}; }

// The fields are used in this order: wait for the text, take the snapshot if it has a name, then
// send the keys. The keys therefore lead to the next step's screen and do not affect this one's
// snapshot.
struct Step {
  std::string snapshot;  // the snapshot's name, "" when the step only waits
  Text wait;             // shown once the screen is there
  std::vector<std::string> keys = {};  // pressed after it
  // Read only when rewriting. A comparison polls until a frame matches, so a moving screen needs
  // no special treatment there.
  bool still = true;     // false: the screen moves (a spinner), take it as it comes
  // Needed after a question is closed: the following keys are meant for the screen beneath, and
  // sent too early they would go to the question instead.
  bool gone = false;     // wait until the text has gone instead
};

struct Road {
  std::string name;
  bool kit;                       // the kit driver (C locale only) or the installer
  std::vector<std::string> args;  // the kit's routine and arguments; "@" stands for the sandbox
  std::vector<std::string> env;
  std::vector<Step> steps;
  bool installed = false;         // an installed copy is found
  std::vector<std::pair<std::string, std::string>> files = {};  // written into the sandbox
  std::vector<std::string> removed = {};                        // taken out of the sandbox
  // Symbolic links made in the sandbox: the link, and the path it names
  // inside the sandbox.
  std::vector<std::pair<std::string, std::string>> links = {};
  int cols = 80, rows = 24;  // the terminal's size
};

// Written into the sandbox as package/LICENSE before the program starts, so the licence screens do
// not change with the real licence. Several kit screens wait for its first line, so "Terms of use"
// has to stay in it.
const std::string kLicenseText =
    "Terms of use\n\nThe tools may be used inside the virtual machines of the product. "
    "They come with no warranty.\n";

std::vector<Road> roads() {
  const std::string tab = term::kTab, stab = term::kShiftTab, enter = term::kEnter;
  const Text welcome = P("%s Installer"), warning = T("Warning");
  const Text sure = T("      Are you sure you want to cancel?");
  const Text offer = T("Required GNU/Linux Components Missing"), error = T("Error");
  const Text finished = P("%s Installation Completed");
  const std::string quick = "CVN_INSTALL_DELAY=3";
  const Text busy = L("Another instance of package manager is already running.");
  std::vector<Road> r = {
      // ---- the installer's run, in every language
      {"install", false, {}, {"CVN_PM_CHECK=0", quick},
       {{"welcome", welcome, {tab, enter}},
        {"welcome-cancel", sure, {enter}},
        {"", sure, {stab, enter}, true, true},
        {"confirm-install", warning, {tab, enter}},
        {"confirm-cancel", sure, {enter}},
        {"", sure, {stab, enter}, true, true},
        {"status-installing", T("Please wait while %s is in progress")},
        {"finished-install", finished}}},
      {"download", false, {}, {"CVN_PM_CHECK=1", "CVN_PM_DOWNLOAD=0", "CVN_PM_DELAY=4"},
       {{"", welcome, {enter}},
        {"", warning, {enter}},
        {"offer", offer, {tab, enter}},
        {"offer-cancel", sure, {enter}},
        {"", sure, {stab, enter}, true, true},
        {"spinner", T("Please wait while downloading is in progress"), {}, false}}},
      {"busy", false, {}, {"CVN_PM_CHECK=1", "CVN_PM_DOWNLOAD=123"},
       {{"", welcome, {enter}},
        {"", warning, {enter}},
        {"", offer, {enter}},
        {"busy", L("Another instance of package manager is already running."), {tab, enter}},
        {"busy-cancel", sure}}},
      {"no-package-manager", false, {}, {"CVN_PM_CHECK=1", "CVN_PM_DOWNLOAD=124"},
       {{"", welcome, {enter}}, {"", warning, {enter}}, {"", offer, {enter}}, {"error-no-package-manager", error}}},
      {"missing", false, {}, {"CVN_PM_CHECK=7", "CVN_PM_DOWNLOAD=6"},
       {{"", welcome, {enter}}, {"", warning, {enter}}, {"", offer, {enter}}, {"error-missing", error}}},
      {"secure-boot-key", false, {},
       {"CVN_PM_CHECK=0",
        "CVN_INSTALL_NOTICE=secure-boot=enrol-key\\nkey=/var/lib/dkms/mok.pub\\nenrolment=import\\n"},
       {{"", welcome, {enter}}, {"", warning, {enter}}, {"finished-install-enrol-key", finished}}},
      {"secure-boot-pending", false, {},
       {"CVN_PM_CHECK=0",
        "CVN_INSTALL_NOTICE=secure-boot=enrol-key\\nkey=/var/lib/dkms/mok.pub\\nenrolment=pending\\n"},
       {{"", welcome, {enter}}, {"", warning, {enter}}, {"finished-install-enrol-pending", finished}}},
      {"secure-boot-no-mokutil", false, {},
       {"CVN_PM_CHECK=0",
        "CVN_INSTALL_NOTICE=secure-boot=enrol-key\\nkey=/var/lib/dkms/mok.pub\\nenrolment=no-mokutil\\n"},
       {{"", welcome, {enter}}, {"", warning, {enter}}, {"finished-install-no-mokutil", finished}}},
      {"secure-boot-unsigned", false, {}, {"CVN_PM_CHECK=0", "CVN_INSTALL_NOTICE=secure-boot=unsigned\\n"},
       {{"", welcome, {enter}}, {"", warning, {enter}}, {"finished-install-unsigned", finished}}},
      {"damaged", false, {}, {},
       {{"", welcome, {enter}}, {"", warning, {enter}}, {"error-damaged", error}},
       false, {}, {"package/installer/pm.sh"}},
      {"install-fails", false, {}, {"CVN_PM_CHECK=0", "CVN_INSTALL_EXIT=3"},
       {{"", welcome, {enter}}, {"", warning, {enter}}, {"error-install", error}}},
      {"upgrade", false, {}, {"CVN_PM_CHECK=0", quick},
       {{"", welcome, {enter}},
        {"menu", T("Upgrade components"), {tab, tab, enter}},
        {"menu-cancel", sure, {enter}},
        {"", sure, {stab, stab, enter}, true, true},
        {"confirm-upgrade", warning, {enter}},
        {"status-upgrading", T("Please wait while %s is in progress")},
        {"finished-upgrade", P("%s Updating Completed")}},
       true},
      {"remove", false, {}, {quick},
       {{"", welcome, {enter}},
        {"", T("Upgrade components"), {term::kDown, enter}},
        {"confirm-remove", warning, {enter}},
        {"status-removing", T("Please wait while %s is in progress")},
        {"finished-remove", P("%s Removal Completed")}},
       true},
      // The installed copy's own program: its directory is the package.
      {"installed-copy", false, {}, {},
       {{"", welcome, {enter}}, {"menu-installed-copy", T("Remove components")}},
       false, {}, {}, {{"sysroot/usr/lib/corvane-tools", "package"}}},
      // A package manager's install: neither Upgrade nor Remove, its command named.
      {"package-manager", false, {}, {},
       {{"", welcome, {enter}}, {"refused-package-manager", T("Installed by the Package Manager")}},
       true, {{"sysroot/usr/lib/corvane-tools/package-manager",
               "manager=dpkg\nremove=apt remove corvane-tools\n"}}},
      {"remove-fails", false, {}, {"CVN_INSTALL_EXIT=3"},
       {{"", welcome, {enter}},
        {"", T("Upgrade components"), {term::kDown, enter}},
        {"", warning, {enter}},
        {"error-remove", error}},
       true},
      // The versions named: the install's, an upgrade's two, a downgrade
      // asked (" No " the default), the version removed; busy at every try.
      {"install-version", false, {}, {"CVN_PM_CHECK=0"},
       {{"", welcome, {enter}}, {"confirm-install-version", warning, {enter}},
        {"finished-install-version", finished}},
       false, {{"package/VERSION", "1.0.0\n"}}},
      {"upgrade-version", false, {}, {"CVN_PM_CHECK=0"},
       {{"", welcome, {enter}},
        {"", T("Upgrade components"), {enter}},
        {"confirm-upgrade-version", warning, {enter}},
        {"finished-upgrade-version", P("%s Updating Completed")}},
       true, {{"package/VERSION", "1.0.1\n"}, {"sysroot/usr/lib/corvane-tools/VERSION", "1.0.0\n"}}},
      {"downgrade", false, {}, {"CVN_PM_CHECK=0"},
       {{"", welcome, {enter}},
        {"", T("Upgrade components"), {enter}},
        {"confirm-downgrade", warning, {enter}},
        {"downgrade", T("The installed version %s is newer than this package's version %s.\n\n"
                        "Do you want to replace it with the older version?"), {stab, enter}},
        {"finished-downgrade", P("%s Updating Completed")}},
       true, {{"package/VERSION", "1.0.0\n"}, {"sysroot/usr/lib/corvane-tools/VERSION", "1.0.1\n"}}},
      {"remove-version", false, {}, {},
       {{"", welcome, {enter}},
        {"", T("Upgrade components"), {term::kDown, enter}},
        {"confirm-remove-version", warning}},
       true, {{"sysroot/usr/lib/corvane-tools/VERSION", "1.0.0\n"}}},
      {"busy-at-every-try", false, {}, {"CVN_PM_CHECK=1", "CVN_PM_DOWNLOAD=123"},
       {{"", welcome, {enter}},
        {"", warning, {enter}},
        {"", offer, {enter}},
        {"", busy, {enter}}, {"", busy, {}, true, true},
        {"", busy, {enter}}, {"", busy, {}, true, true},
        {"", busy, {enter}}, {"", busy, {}, true, true},
        {"", busy, {enter}}, {"", busy, {}, true, true},
        {"error-busy", error}}},
  };
  // The finish screen with the longest Secure Boot note on the smallest
  // terminal: its text scrolls, the window between the header row and the
  // help line; then scrolled to its end from the text (Tab from Reboot).
  std::string downs;
  for (int i = 0; i < 12; ++i) downs += term::kDown;
  Road small = {"secure-boot-no-mokutil-64x20", false, {},
                {"CVN_PM_CHECK=0",
                 "CVN_INSTALL_NOTICE=secure-boot=enrol-key\\nkey=/var/lib/dkms/mok.pub\\nenrolment=no-mokutil\\n"},
                {{"", welcome, {enter}},
                 {"", warning, {enter}},
                 {"finished-install-no-mokutil-64x20", finished, {tab, downs}},
                 {"finished-install-no-mokutil-64x20-scrolled", L("Enroll MOK")}}};
  small.cols = 64;
  small.rows = 20;
  r.push_back(small);
  // ---- the kit's screens, one each
  auto kit = [&](const std::string &name, const std::vector<std::string> &args, const char *wait) {
    r.push_back({name, true, args, {}, {{name, L(wait)}}});
  };
  kit("baseDialog", {"baseDialog", "Base", "The first text of the dialog.", "A second text under it.",
                     "An extra label", "Left", "Right", "1"}, "second text");
  kit("Error", {"Error", "1", "Something went wrong: the disk is full."}, "Something went wrong");
  kit("Cancel", {"Cancel"}, "Are you sure");
  kit("show_message", {"show_message", "A short message for the user.", "OK"}, "short message");
  kit("show_message-long", {"show_message", "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8",
                            "OK"}, "line 1");
  kit("show_message2", {"show_message2", "A message with a title of its own.", "OK", "Notice"}, "Notice");
  kit("show_strmessage", {"show_strmessage", "Twenty bytes long!!!", "OK"}, "Twenty");
  kit("scrChoise", {"scrChoise", "Choice", "Do you want to go on?", "1", "0"}, "go on?");
  kit("scrChoise-unconfirmed", {"scrChoise", "Choice", "Do you want to go on?", "0", "0"}, "go on?");
  kit("scrChoiseRetry", {"scrChoiseRetry", "Retry", "The resource is busy.", "1"}, "busy");
  kit("scrChoiseNextSkipCancel", {"scrChoiseNextSkipCancel", "Step", "Install the optional part?", "0"},
      "optional part");
  kit("scrFinished", {"scrFinished", "Done", "All is finished.", "1", "1"}, "All is finished");
  kit("scrFinished-exit-only", {"scrFinished", "Done", "All is finished.", "0", "1"}, "All is finished");
  kit("scrFinishedWithCheckBox", {"scrFinishedWithCheckBox", "Done", "All is finished.",
                                  "Keep the settings", "1", "1", "0"}, "Keep the settings");
  kit("show_remove_finish_screen", {"show_remove_finish_screen", "0", "1", "1"}, "Also remove");
  kit("scrSelectComponents", {"scrSelectComponents", "Pick", "Choose one:", "2", "Alpha=10", "Beta=20",
                              "Gamma=30"}, "Gamma");
  kit("scrSelectAction", {"scrSelectAction", "Pick", "Choose an action:", "0", "First=7", "Second=8",
                          "Third=9"}, "Second");
  kit("srcSelectInstType", {"srcSelectInstType", "Installation type"}, "Express");
  kit("scrChoiceCd", {"scrChoiceCd"}, "optional CD");
  kit("ask_xen_installation", {"ask_xen_installation"}, "Migrate the entire server");
  kit("listGrid-scrolled", {"listGrid", "3", "30", "0", "A=1", "B=2", "C=3", "D=4", "E=5", "F=6"}, "( ) C");
  kit("listBoxGrid-scrolled", {"listBoxGrid", "3", "30", "0", "A=1", "B=2", "C=3", "D=4", "E=5", "F=6"},
      "Choose:");
  kit("scrAgreement", {"scrAgreement", "Licence", "1", "LICENSE", "0"}, "Terms of use");
  kit("scrAgreement-cep", {"scrAgreement", "Programme", "0", "LICENSE", "1"}, "Terms of use");
  kit("license_agreement_show", {"license_agreement_show"}, "Terms of use");
  kit("layoutTextFromFile", {"layoutTextFromFile", "LICENSE"}, "Terms of use");
  kit("missedPackages", {"missedPackages", "gcc", "make", "kernel-headers"}, "kernel-headers");
  kit("getProxyUserPassInput", {"getProxyUserPassInput", "Proxy login"}, "Proxy login");
  kit("WrongProxyCredentialsMessage", {"WrongProxyCredentialsMessage"}, "invalid name or password");
  kit("passwdfilter", {"passwdfilter"}, "Password");
  for (const char *row : {"install", "install2", "license", "cep", "cancelonly"})
    kit(std::string("buttonrow-") + row, {"buttonrow", row, "60"}, "Row");
  kit("buttonrow-withtxt", {"buttonrow", "withtxt", "60", "Yes", "No"}, "Row");
  kit("buttonrow-three", {"buttonrow", "three", "60", "One", "Two"}, "Row");
  kit("buttonrow-compact", {"buttonrow", "compact", "60", "First", "Second", "Third"}, "Row");
  kit("winStatus", {"winStatus", "50", "5", "Status", "Working on it"}, "Working on it");
  kit("winStatus-untitled", {"winStatus", "50", "5", "NULL", "Working on it"}, "Working on it");
  kit("prep", {"prep", "start", "12", "quarter", "update", "3", "key"}, "quarter");
  kit("prep-over-a-window", {"prep", "under", "Beneath", "start", "100", "installing", "update", "50", "key"},
      "installing");
  kit("winProgressRow", {"winProgressRow", "Package", "40", "50"}, "Package");
  kit("winSimpleProgress", {"winSimpleProgress", "Simple"}, "Beneath");  // it draws no window
  r.push_back({"depDialog", true, {"depDialog", "@/report", "7"}, {},
               {{"depDialog", L("foo-1.2 conflicts")}}, false,
               {{"report", "  foo-1.2 conflicts with bar-3\n\n\tbaz-2 requires qux >= 4\n"}}});
  r.push_back({"winProgress", true, {"winProgress", "Installing packages", "@/events"}, {},
               {{"winProgress", L("pkg-alpha")}}, false,
               {{"events", "4 200 pkg-alpha \"200 B\" \"The first package\"\n5 50 200\nkey\n"}}});
  return r;
}

struct Case {
  Road road;
  std::string language;
};

// GoogleTest finds this function by argument lookup, so it has to stay in the namespace of Case.
// Without it a failing case would be printed as raw bytes instead of, say, "upgrade de".
void PrintTo(const Case &c, std::ostream *os) { *os << c.road.name << " " << c.language; }

// A kit road gives one case and an installer road four: "Error" appears once, "upgrade" as C, de,
// fr and ru.
std::vector<Case> cases() {
  std::vector<Case> out;
  for (const Road &r : roads()) {
    if (r.kit) {
      out.push_back({r, "C"});
      continue;
    }
    for (const char *l : kLanguages) out.push_back({r, l});
  }
  return out;
}

// Gives for example kit/Error.txt or run-de/welcome.txt. The road is not part of the path, so a
// snapshot name may be used only once among the kit roads and once among the installer roads; a
// second use would write over the first.
std::string snapshot_path(const Case &c, const std::string &name) {
  return screens_dir() + "/" + (c.road.kit ? std::string("kit") : "run-" + c.language) + "/" + name + ".txt";
}

// The text in the case's language, from the catalogues the build made.
std::string shown(const Text &t, const std::string &language) {
  std::string s = t.text;
  if (t.key && language != "C") {
    // gettext ignores LANGUAGE while the locale is "C", so the lookup switches to C.UTF-8 for a
    // moment. LANGUAGE then picks the catalogue without a German, French or Russian locale being
    // installed.
    setenv("LANGUAGE", language.c_str(), 1);
    setlocale(LC_ALL, "C.UTF-8");
    bindtextdomain("install", (build_dir() + "/package/resources").c_str());
    // Has the translation delivered in UTF-8, whatever encoding the catalogue uses, so that it can
    // be found in the screen's text.
    bind_textdomain_codeset("install", "UTF-8");
    // With no translation, dgettext hands back the key itself, and the test then waits for the
    // English text. The result is copied into s before the locale is set back.
    s = dgettext("install", t.text);
    setlocale(LC_ALL, "C");
    unsetenv("LANGUAGE");
  }
  if (t.product) {
    size_t at = s.find("%s");
    if (at != std::string::npos) s.replace(at, 2, kProduct);
  }
  // Status texts name their action untranslated.
  size_t at = s.find("%s");
  // A "%s" still left stands for a word the table does not know, so only the part before it is
  // awaited: "Please wait while %s is in progress" becomes "Please wait while ".
  if (at != std::string::npos) s = s.substr(0, at);
  // Removes padding that belongs to the key, as in the cancel question. A text of blanks only is
  // returned unchanged.
  size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? s : s.substr(first);
}

// ---- The snapshot's layers ---------------------------------------------------

// The colour pairs of newt's default palette, each a letter, with the
// colour sets that draw in it.
struct Colour {
  char letter;
  // Foreground, background and bold, in terminal colour numbers. Bold brightens the foreground, so
  // 7 is light grey without it and white with it, and 3 turns from brown to yellow.
  term::Pen pen;
  const char *name;
};

// Pens in this table have to differ from one another, because render() goes from pen to letter.
// Colour sets that draw alike cannot be told apart and share a letter, as titles and the focused
// button do under 't'.
const Colour kColours[] = {
    {'R', {7, 4, true}, "white on blue: the root, the help line, the empty part of a scale"},
    {'r', {7, 4, false}, "light grey on blue: root text, check boxes and radio buttons, entries, the current list entry"},
    {'w', {0, 7, false}, "black on light grey: windows, borders, text boxes, list boxes, compact buttons"},
    {'s', {7, 0, true}, "white on black: shadows"},
    {'t', {1, 7, false}, "red on light grey: titles, the focused button"},
    {'b', {7, 1, false}, "light grey on red: buttons, the focused check box or text box"},
    {'l', {4, 7, false}, "blue on light grey: labels, disabled entries"},
    {'Y', {3, 1, true}, "yellow on red: the current list entry, selected"},
    {'k', {0, 3, false}, "black on brown: selected list entries"},
    {'F', {7, 1, true}, "white on red: the full part of a scale"},
};

// Also serves as the key under which render() gives out spare letters, so it spells out each
// attribute: two pens that differ only in underline must not end up with one name.
std::string pen_name(const term::Pen &p) {
  std::string s = "fg " + std::to_string(p.fg) + " bg " + std::to_string(p.bg);
  if (p.bold) s += " bold";
  if (p.reverse) s += " reverse";
  if (p.underline) s += " underline";
  if (p.blink) s += " blink";
  return s;
}

// Pads to two digits, giving " 5|" and "12|", so that the rows of the text, colour and focus parts
// start in the same column.
std::string row_label(int r) { return (r < 10 ? " " : "") + std::to_string(r) + "|"; }

// Both the rewriting and the comparing run use this text, title line included, so a change to its
// format makes the committed snapshots differ and calls for a new set.
std::string render(Term &t, const std::string &title, const std::string &sandbox) {
  std::ostringstream out;
  auto [cr, cc] = t.cursor();
  out << "screen " << title << ", " << t.cols() << "x" << t.rows() << "\n";
  out << "cursor at row " << cr << ", column " << cc << "\n";
  out << "-- text\n";
  term::Cells cells = t.grid();
  for (int r = 0; r < t.rows(); ++r) {
    std::string line;
    for (const std::string &cell : cells[static_cast<size_t>(r)]) line += cell;
    // The sandbox's random name, in the same number of columns.
    for (size_t at; !sandbox.empty() && (at = line.find(sandbox)) != std::string::npos;)
      line.replace(at, sandbox.size(), sandbox.substr(0, sandbox.size() - 6) + "XXXXXX");
    // The closing bar makes blanks at the end of a row visible in the file and keeps editors from
    // trimming them.
    out << row_label(r) << line << "|\n";
  }
  out << "-- colours\n";
  // Colours met on this screen, once each, for the legend at the end. A colour that is not on the
  // screen is not listed.
  std::vector<std::pair<char, std::string>> used;
  // Pens outside the table, by name, with the spare letter each was given. Letters go out in
  // reading order, so the same screen gets the same letters in each run.
  std::map<std::string, char> others;
  const std::string spare = "0123456789ABCDEFGHIJ";
  for (int r = 0; r < t.rows(); ++r) {
    std::string line;
    for (int c = 0; c < t.cols(); ++c) {
      // A wide character fills two cells, the second of them empty. Skipping that one leaves one
      // colour letter per character, in step with the text row above.
      if (cells[static_cast<size_t>(r)][static_cast<size_t>(c)].empty()) continue;  // right half
      term::Pen p = t.pen(r, c);
      char letter = 0;
      std::string name;
      for (const Colour &k : kColours)
        if (k.pen == p) {
          letter = k.letter;
          name = k.name;
        }
      if (letter == 0) {
        name = pen_name(p) + ": not in newt's palette";
        auto it = others.find(name);
        // The count is taken before the insertion, so the first unknown pen gets '0' and the
        // second '1'. The remainder keeps the index inside the spare letters.
        if (it == others.end()) it = others.emplace(name, spare[others.size() % spare.size()]).first;
        letter = it->second;
      }
      line += letter;
      bool known = false;
      for (const auto &u : used) known = known || u.first == letter;
      if (!known) used.push_back({letter, name});
    }
    out << row_label(r) << line << "|\n";
  }
  // The focused element: the cells around the cursor drawn in its colour.
  // newt parks the cursor on the focused component; where it stands on
  // plain window or root colours, nothing there has the focus.
  out << "-- focus\n";
  // With the cursor outside the grid the focus part stays empty, and no pen is read from a cell
  // that does not exist.
  if (cr >= 0 && cr < t.rows() && cc >= 0 && cc < t.cols()) {
    term::Pen p = t.pen(cr, cc);
    bool plain = false;
    // The plain colours are recognised by the letters 'w' and 'R', so renaming those in kColours
    // means changing this test too.
    for (const Colour &k : kColours) plain = plain || (k.pen == p && (k.letter == 'w' || k.letter == 'R'));
    if (plain) {
      out << "nothing: the cursor stands on plain window or root colours\n";
    } else {
      // Widens from the cursor to both sides while the pen stays the same, on the cursor's row
      // only. With the cursor in column 33 of a button drawn over columns 30 to 39, from becomes
      // 30 and to 39, which prints 30 blanks and 10 carets.
      int from = cc, to = cc;
      while (from > 0 && t.pen(cr, from - 1) == p) --from;
      while (to + 1 < t.cols() && t.pen(cr, to + 1) == p) ++to;
      out << row_label(cr) << std::string(static_cast<size_t>(from), ' ')
          << std::string(static_cast<size_t>(to - from + 1), '^') << "\n";
    }
  }
  out << "-- colour letters\n";
  // Sorting by letter makes the legend independent of where on the screen a colour turns up first.
  std::sort(used.begin(), used.end());
  for (const auto &[letter, name] : used) out << letter << " " << name << "\n";
  return out.str();
}

// Both screens side by side in the message, and the lines that differ.
std::string difference(const std::string &want, const std::string &got) {
  std::vector<std::string> a, b;
  std::istringstream sa(want), sb(got);
  for (std::string l; std::getline(sa, l);) a.push_back(l);
  for (std::string l; std::getline(sb, l);) b.push_back(l);
  std::string out = "--- the snapshot\n" + want + "--- the screen\n" + got + "--- the difference\n";
  // Lines are paired by their number and not aligned. The text and colour parts have a fixed
  // number of rows, so they stay paired; in the legend, one colour more shifts the lines after it.
  // The shorter side is filled up with empty lines.
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    std::string x = i < a.size() ? a[i] : "", y = i < b.size() ? b[i] : "";
    if (x != y) out += "-" + x + "\n+" + y + "\n";
  }
  return out;
}

// Carries no state of its own. The cases run under the suite name "Screens/Snapshots", which
// leaves plain "Snapshots" free for the ordinary test at the end.
class Snapshots : public testing::TestWithParam<Case> {};

TEST_P(Snapshots, ScreenAsReviewed) {
  const Case &c = GetParam();
  Sandbox sb("7 4 1 7\n", "/tmp");
  for (const auto &[name, content] : c.road.files) Sandbox::write(sb.dir + "/" + name, content);
  for (const std::string &name : c.road.removed) fs::remove(sb.dir + "/" + name);
  for (const auto &[link, target] : c.road.links) fs::create_symlink(sb.dir + "/" + target, sb.dir + "/" + link);
  if (c.road.installed) Sandbox::write(sb.marker(), Sandbox::read(sb.package + "/install"), 0755);
  Sandbox::write(sb.package + "/LICENSE", kLicenseText);
  std::vector<std::string> env = c.road.env;
  if (c.language == "C") {
    env.push_back("LANG=C");
  } else {
    env.push_back("LANGUAGE=" + c.language);
  }
  term::Options o;
  if (c.road.kit) {
    std::vector<std::string> args = c.road.args;
    for (std::string &a : args)
      if (!a.empty() && a[0] == '@') a = sb.dir + a.substr(1);
    o = sb.kitRun(args, env);
  } else {
    o = sb.run(env);
  }
  o.cols = c.road.cols;
  o.rows = c.road.rows;
  Term t(o);
  for (const Step &step : c.road.steps) {
    std::string wait = shown(step.wait, c.language);
    if (step.gone) {
      ASSERT_TRUE(t.waitGone(wait, 15000)) << "step " << step.snapshot;
    } else {
      ASSERT_TRUE(t.waitFor(wait, 15000)) << "step " << step.snapshot;
    }
    if (!step.snapshot.empty()) {
      std::string path = snapshot_path(c, step.snapshot);
      std::string title = (c.road.kit ? "kit " : "run ") + step.snapshot + " (" + c.language + ")";
      if (rewriting()) {
        // The screen as it stands once it has not changed for 300 ms.
        std::string got = render(t, title, sb.dir);
        for (int tries = 0; step.still && tries < 20; ++tries) {
          auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
          ASSERT_TRUE(t.waitUntil([&] { return std::chrono::steady_clock::now() > until; }, "a still screen"));
          std::string again = render(t, title, sb.dir);
          if (again == got) break;
          got = again;
        }
        Sandbox::write(path, got);
      } else {
        std::string want = Sandbox::read(path);
        ASSERT_FALSE(want.empty()) << "no snapshot " << path
                                   << ": write it with ./dev snapshots and read it before committing";
        std::string got;
        bool same = t.waitUntil([&] { return (got = render(t, title, sb.dir)) == want; }, path, 8000);
        EXPECT_TRUE(same) << difference(want, got);
        if (!same) return;
      }
    }
    for (const std::string &k : step.keys) t.send(k);
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, Snapshots, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &i) {
                           // Gives names such as run_de_secure_boot_key and kit_Error. case_name()
                           // turns punctuation into '_' and GoogleTest requires unique names, so
                           // two roads must not differ in punctuation alone.
                           return case_name(
                               (i.param.road.kit ? "kit_" : "run_" + i.param.language + "_") +
                               i.param.road.name);
                         });

// Every committed snapshot belongs to a screen of the table.
TEST(Snapshots, NoSnapshotWithoutItsScreen) {
  // Collects the paths from the same cases the comparison runs on, so renaming a step turns its
  // old file into a stray that this test reports.
  std::set<std::string> known;
  for (const Case &c : cases())
    for (const Step &s : c.road.steps)
      if (!s.snapshot.empty()) known.insert(snapshot_path(c, s.snapshot));
  // Paths are compared as plain strings. That works because the iterator's paths and those of
  // snapshot_path() both begin with the exact text screens_dir() returns.
  for (const auto &entry : fs::recursive_directory_iterator(screens_dir())) {
    if (!entry.is_regular_file()) continue;
    // EXPECT and not ASSERT, so that one run lists the strays together instead of stopping at the
    // first.
    EXPECT_TRUE(known.count(entry.path().string()) != 0)
        << entry.path() << " belongs to no screen of the table: remove it";
  }
}

}  // namespace

}  // namespace snapshots_snapshots_test
