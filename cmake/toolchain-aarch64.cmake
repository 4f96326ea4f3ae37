# The aarch64 build of the tools package on an x86_64 Debian host
# (./dev package --arch aarch64): Debian's cross compiler
# (g++-aarch64-linux-gnu) and the arm64 builds of newt and S-Lang installed
# beside the host's through multiarch (libnewt-dev:arm64, libslang2-dev:arm64).
# The program is linked as the x86_64 one is, fully static; only the
# compiler, the libraries it finds and the machine it is for differ.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# find_library looks in /usr/lib/aarch64-linux-gnu, never in the host's
# x86_64 directories: a host archive picked up would fail only at the link.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# pkg-config reads the arm64 .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})
