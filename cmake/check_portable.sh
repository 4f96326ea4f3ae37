#!/bin/sh
# check_portable.sh PROGRAM: fails unless PROGRAM can start on every guest
# the tools are for, that is unless it needs nothing of the guest but the
# kernel and at most glibc 2.17's C library:
#   - every shared library it names (DT_NEEDED) is one of glibc's own;
#   - no versioned symbol it takes from them is newer than GLIBC_2.17, and
#     none comes from another library's versions (GLIBCXX, CXXABI, GCC);
#   - when it has a symbol table, it holds no name-service (NSS) code: in a
#     static program NSS loads the guest's libnss_*.so, built for another C
#     library than the one linked in.
# Prints one line that says what the program needs.
set -eu
prog=${1:?usage: check_portable.sh PROGRAM}
baseline=2.17
fail() { echo "check_portable: $prog: $*" >&2; exit 1; }

[ -f "$prog" ] || fail "no such file"
readelf -h "$prog" >/dev/null 2>&1 || fail "not an ELF file"

needed=$(readelf -dW "$prog" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
for lib in $needed; do
  case $lib in
    libc.so.6 | libm.so.6 | libpthread.so.0 | libdl.so.2 | librt.so.1 | ld-linux-*.so.*) ;;
    *) fail "needs the shared library $lib" ;;
  esac
done

# The versions of the symbols it takes from shared libraries (".gnu.version_r").
versions=$(readelf -VW "$prog" 2>/dev/null |
  sed -n '/Version needs section/,/^$/s/.*Name: \([A-Z_]*[0-9.]*\).*/\1/p' | sort -u)
newest=""
for v in $versions; do
  case $v in
    GLIBC_PRIVATE) fail "takes private glibc symbols (GLIBC_PRIVATE)" ;;
    GLIBC_[0-9]*)
      n=${v#GLIBC_}
      if [ "$(printf '%s\n%s\n' "$baseline" "$n" | sort -t. -k1,1n -k2,2n -k3,3n | tail -n 1)" != "$baseline" ]; then
        fail "needs the glibc symbol version $v, newer than GLIBC_$baseline"
      fi
      newest=$v
      ;;
    *) fail "needs symbols of version $v, not glibc's" ;;
  esac
done

if nm "$prog" 2>/dev/null | grep -q ' __nss_'; then
  fail "holds name-service (NSS) code"
fi

if [ -z "$needed" ]; then
  if readelf -lW "$prog" | grep -q 'Requesting program interpreter'; then
    fail "names a program interpreter but no library"
  fi
  echo "check_portable: $prog is statically linked: it needs nothing but the kernel"
else
  echo "check_portable: $prog needs only glibc ($(echo "$needed" | tr '\n' ' ')), its newest symbol version ${newest:-none}"
fi
