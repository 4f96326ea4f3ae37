// The kit driver's registry. Each subsystem's file registers the routines it
// can call by name; the driver opens the full screen as the entry point does
// (or not, with --text), calls one routine with the arguments given on its
// command line, closes the screen and writes the result and out-parameters
// to a file, so that any dialog or progress routine can be driven in the
// terminal harness, those the run never calls included.
#ifndef CVN_TEST_KIT_H
#define CVN_TEST_KIT_H

#include <string>
#include <utility>
#include <vector>

struct KitCall {
  std::vector<std::string> args;  // escapes decoded: \n \t \\ \xHH
  std::vector<std::pair<std::string, std::string>> outs;

  size_t count() const { return args.size(); }
  // The argument, or null for the word NULL (and for a missing argument).
  const char *str(size_t i) const;
  int num(size_t i, int fallback = 0) const;
  long long num64(size_t i, long long fallback = 0) const;
  void out(const std::string &name, const std::string &value) { outs.push_back({name, value}); }
  void out(const std::string &name, long long value) { out(name, std::to_string(value)); }
};

typedef int (*KitFn)(KitCall &call);

struct KitRegistrar {
  KitRegistrar(const char *name, const char *usage, KitFn fn);
};

#define KIT_ROUTINE(name, usage)                                          \
  static int kit_##name(KitCall &call);                                 \
  static const KitRegistrar kit_registrar_##name(#name, usage, kit_##name); \
  static int kit_##name([[maybe_unused]] KitCall &call)

#endif
