// System probes and media utilities: toolchain, kernel-header and platform
// probes, the package's SELinux and disk-space scripts, archive checks,
// mount-point and file-system lookups, unmounting and KEY=value parameters.
#ifndef CVN_PROBES_H
#define CVN_PROBES_H

#include <cstddef>

#include "common.h"

// ---- Toolchain and platform checks ------------------------------------------------
int check_make(void);
int check_gcc(void);
int check_kernel_sources(void);
int arch_x86_64(void);
int check_sup_arch(void);
int check_ia32_support(void);
int check_debian_x64(void);
int check_selinux(void);
int check_disk_space(char *message, size_t size);
int check_archive_packages(const char **list);
// The machine-name decisions of the platform probes, apart from uname so
// that they can be tried with any name: 1 when machine is exactly "x86_64"
// (a null name is not); 1 when the tools are built for machine.
int machine_is_x86_64(const char *machine);
int machine_supported(const char *machine);
// The kernel-header search of check_kernel_sources for a given release.
int kernel_sources_present(const char *release);

// ---- Media, mounts and configuration files ------------------------------------------
#define ISOFS_SUPER_MAGIC 0x9660
#define EXT2_SUPER_MAGIC 0xEF53
#define EXT3_SUPER_MAGIC 0xEF53
#define EXT4_SUPER_MAGIC 0xEF53
#define REISERFS_SUPER_MAGIC 0x52654973
#define GFS2_MAGIC 0x01161970

char *get_cd_dev(const char *text);
char *get_fs_type(const char *text);
// What one line of the mount table answers for text: the device, or the
// field after the match (the type); null when the line gives no answer. An
// empty field is an answer.
char *mount_line_device(const char *line, const char *text);
char *mount_line_fs_type(const char *line, const char *text);
int is_isofs(const char *path);
int is_nonlocal(const char *path);
// Both run their shell command as the runners do (stdin from /dev/null, a
// session of its own, the error output logged in records of its own while
// the screen is open) and log its status as they do, but return the shell's
// raw wait status, as system() gives it (-1: no shell could be started).
int do_umount(const char *command, const char *path);
int set_param(const char *file, const char *key, const char *value);

#endif
