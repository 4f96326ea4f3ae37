// The machine-name decisions of the platform probes, apart from uname so
// that they can be tried with any name.
#ifndef CVN_TOOLCHAIN_INTERNAL_H
#define CVN_TOOLCHAIN_INTERNAL_H

// 1 when machine is exactly "x86_64", else 0 (a null name included).
int machine_is_x86_64(const char *machine);
// 1 when the tools are built for machine, else 0.
int machine_supported(const char *machine);

#endif
