// Keeps the static program from loading the guest's shared libraries.
//
// newt passes every string it draws through a step for right-to-left
// scripts, for which it loads libfribidi with dlopen on the first string it
// draws (from Debian's multiarch directories). In the static program that
// dlopen maps the guest's libfribidi and, as its dependency, the guest's
// libc.so.6 and dynamic linker, beside the C library linked in: two C
// libraries in one process, the second of whatever version the guest has.
// It was also the dearest step before the first screen: three libraries
// mapped and relocated, about 1.1 MiB resident.
//
// These definitions take the place of the C library's dynamic-loading
// interface (its dlopen, dlsym, dlclose and dlerror objects are then not
// linked in): nothing is ever found. newt then draws its strings as they
// are, as it does on every guest without libfribidi where it looks (Red
// Hat's and SUSE's keep theirs elsewhere). The installer's texts and
// catalogues hold no right-to-left script. Linked into the static program
// only.
#include <cstddef>

namespace {
// dlerror's contract: the last failure's message, once.
const char *failure = nullptr;
}  // namespace

extern "C" {

__attribute__((visibility("hidden"))) void *dlopen(const char *, int) {
  failure = "this program loads no shared library";
  return nullptr;
}

__attribute__((visibility("hidden"))) void *dlsym(void *, const char *) {
  failure = "this program loads no shared library";
  return nullptr;
}

__attribute__((visibility("hidden"))) int dlclose(void *) { return 0; }

__attribute__((visibility("hidden"))) char *dlerror(void) {
  const char *message = failure;
  failure = nullptr;
  return const_cast<char *>(message);
}

}  // extern "C"
