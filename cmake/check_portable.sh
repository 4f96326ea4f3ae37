#!/bin/sh
# check_portable.sh PROGRAM [ARCH]: fails unless PROGRAM can start on every
# guest the tools are for, that is unless it needs nothing of the guest but
# the kernel and at most glibc 2.17's C library:
#   - with ARCH (x86_64, aarch64: a package's name says it), it is a program
#     for that machine;
#   - every shared library it names (DT_NEEDED) is one of glibc's own;
#   - no versioned symbol it takes from them is newer than GLIBC_2.17, and
#     none comes from another library's versions (GLIBCXX, CXXABI, GCC);
#   - when it has a symbol table, it holds no name-service (NSS) code: in a
#     static program NSS loads the guest's libnss_*.so, built for another C
#     library than the one linked in.
# Prints one line that says what the program needs.
set -eu
prog=${1:?usage: check_portable.sh PROGRAM [ARCH]}
want=${2-}
baseline=2.17
fail() { echo "check_portable: $prog: $*" >&2; exit 1; }

[ -f "$prog" ] || fail "no such file"
header=$(readelf -hW "$prog" 2>/dev/null) || fail "not an ELF file"

# Only readelf reads the program: it takes an ELF file of any machine, so
# that the host checks the aarch64 program as it checks its own.
machine=$(printf '%s\n' "$header" | sed -n 's/^ *Machine: *//p')
case $machine in
"Advanced Micro Devices X86-64") arch=x86_64 ;;
AArch64) arch=aarch64 ;;
*) arch=$machine ;;
esac
case $want in
'') ;;
x86_64 | aarch64) [ "$arch" = "$want" ] || fail "is a program for $arch, not for $want" ;;
*) fail "no machine is known by the name $want" ;;
esac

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

if readelf -sW "$prog" 2>/dev/null | grep -q ' __nss_'; then
  fail "holds name-service (NSS) code"
fi

if [ -z "$needed" ]; then
  if readelf -lW "$prog" | grep -q 'Requesting program interpreter'; then
    fail "names a program interpreter but no library"
  fi
  echo "check_portable: $prog ($arch) is statically linked: it needs nothing but the kernel"
else
  echo "check_portable: $prog ($arch) needs only glibc ($(echo "$needed" | tr '\n' ' ')), its newest symbol version ${newest:-none}"
fi
