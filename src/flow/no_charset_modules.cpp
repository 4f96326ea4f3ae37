// Keeps the static program from loading the guest's charset modules.
//
// The C library converts between character sets either with the
// conversions built into it (UTF-8, ASCII, the UCS forms) or with modules
// that it loads with dlopen from its gconv directory. The program is linked
// static, with the build machine's C library: the guest's modules are built
// for the guest's C library, and loading one into this process (which a
// locale of another charset, ISO-8859-1 say, makes the C library do on the
// first multibyte call) mixes two C libraries in one process. These two
// definitions take the place of the C library's module loader (its
// gconv_dl.o is then not linked in): every module is "not found", a
// conversion that needs one is unavailable, and the C library falls back to
// its built-in ASCII conversion, as it does on a guest without modules.
// The catalogues are UTF-8 and bound to UTF-8, so their texts never need a
// module. Linked into the static program only.
extern "C" {

struct __gconv_loaded_object;

__attribute__((visibility("hidden"))) __gconv_loaded_object *__gconv_find_shlib(const char *) {
  return nullptr;
}

__attribute__((visibility("hidden"))) void __gconv_release_shlib(__gconv_loaded_object *) {}

}  // extern "C"
