// Types, codes and small text helpers shared by every subsystem of the
// installer: the action codes, the choice items of the selection screens,
// the progress event codes, the catalogue lookup macro, the bounded
// formatting that screens and command lines are built with, and the number
// and writer that signal handlers may call.
#ifndef CVN_COMMON_H
#define CVN_COMMON_H

#include <libintl.h>

#include <cstdarg>
#include <string>

#define CVN_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// Catalogue lookup at the moment a text is built; N_ only marks a key. A
// translation whose printf conversions differ from its key's is not used:
// the key itself is (a catalogue is input, and a format that asks for
// more, other or reordered arguments would read or write what the caller
// never passed).
#define _(text) cvn_gettext(text)
#define N_(text) text
const char *cvn_gettext(const char *key) __attribute__((format_arg(1)));
// From now on every lookup gives the key: the catalogue came from a package
// that another user could change, or one not checked yet, and the texts
// that refuse it (what to do as root, among them) must not be worded by
// that user.
void catalogue_distrust(void);
// Its counterpart, once the package and its catalogue passed the owner
// check: lookups use the catalogue again.
void catalogue_trust(void);
// Whether the two texts ask printf for the same arguments: as many, of the
// same kinds, in the same order (positions "%2$s" taken into account). A
// "%n" is never the same; a '%' that ends the text is a plain character.
bool same_conversions(const char *original, const char *translation);

#define CVN_TEXT_DOMAIN "install"
#define CVN_PRODUCT "Corvane Tools"
#define CVN_PRODUCT_LINUX "Corvane Tools for Linux"

extern const char *const cvn_version;  // the project's version, from the build

enum {
  ACTION_INSTALL = 1,
  ACTION_UPGRADE = 2,
  ACTION_REMOVE = 3,
  ACTION_UNINSTALL = 4,
  ACTION_DOWNLOAD = 5,
};
// The action's name as the progress and status windows say it ("installing"
// …); "unknown" for any other code.
const char *get_action_name(int code);

enum {
  PROGRESS_START = 1,
  PROGRESS_STOP = 2,
  PROGRESS_UPDATE = 3,
  PROGRESS_PKG_START = 4,
  PROGRESS_PKG_UPDATE = 5,
};

// An array of them ends at the first item whose label is null.
struct ChoiceItem {
  const char *label;
  int value;
};

// Screen texts and command lines live in 4096-byte buffers: at most 4095
// bytes of text.
constexpr size_t kTextMax = 4095;

// printf into a std::string, whole.
std::string strfmt(const char *fmt, ...) CVN_PRINTF(1, 2);
std::string vstrfmt(const char *fmt, va_list ap) CVN_PRINTF(1, 0);
// The same, cut to kTextMax bytes as a 4096-byte buffer would cut it.
std::string textfmt(const char *fmt, ...) CVN_PRINTF(1, 2);
// The text (empty for null) cut to kTextMax bytes the same way.
std::string bounded_text(const char *text);

// For signal handlers (async-signal-safe): the decimal text of value, a
// minus sign first when negative, its digits zero-padded to at least width;
// out holds 24 bytes. Returns the length; the text ends with a NUL byte.
size_t signal_safe_number(char *out, long value, int width);
// For signal handlers too: write(2) until the whole text is out or the
// descriptor fails (an interrupted write is tried again).
void signal_safe_write_all(int fd, const char *p, size_t len);

// One shell word: the text in single quotes, each quote inside as '\''.
std::string shell_quote(const std::string &word);
// The text as it stands when the shell would take it as one plain word
// (letters, digits and / . _ + - only, not starting with -), else quoted.
std::string shell_word(const std::string &word);

#endif
