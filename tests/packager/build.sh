#!/bin/sh
# A distribution packager's build of the installer, with whatever compiler
# the system it runs on has: nothing of ./dev's settings, only what a
# packager types.
#
#   build.sh SRC OUT        the program: cmake -DCMAKE_BUILD_TYPE=Release
#                           alone (OUT/program), built and installed
#                           (cmake --install, the package's tree in
#                           OUT/image); then the unit tests in a Release
#                           sandbox build (OUT/tests), run by ctest (its
#                           JUnit report OUT/unit.xml)
#   build.sh --unit-tests   prints the ctest regex of the unit tests
#   build.sh --start OUT    the program's start: the installed installer's
#                           --version and --help. Only inside a root that
#                           chroot.sh set up (the program's system paths are
#                           the real ones)
#
# A plain configure must not make warnings errors (CVN_WERROR is off): the
# build fails when a compile command has -Werror. The warnings the compiler
# gives are listed (OUT/warnings) but fail nothing: this is someone else's
# compiler. Each step says a line "packager: …"; its output is in OUT/*.log.
set -eu

say() { printf 'packager: %s\n' "$*"; }
fail() {
	say "FAILED: $*" >&2
	exit 1
}

# The suites of the installer's own layers (the runner, the log, the probes,
# the trust checks, the percent runner): no screen, each fast.
UNIT_TESTS='^([A-Za-z]+/)?(BoundedText|SignalSafeNumber|ChildTest|CommandLines|CommandSession|ErrorOutput|FileKind|LogFile|LogPath|LogTest|OpenTemp|ReadTrimmedLines|RunnerTest|Swapfd|UpwardSearch|ArchivePackages|DebianX64|DiskSpace|FileSystemKind|HostProbes|KernelSources|MachineName|MountLine|MountPoint|MountTable|Selinux|SetParam|SetParamBytes|Umount|Writers|PercentRunner|InstalledCopyTrust|PackageTrust|TrustWalk)\.'

# step LOG COMMAND...: COMMAND with its output in LOG; its end on failure.
step() {
	_log=$1
	shift
	if ! "$@" >"$_log" 2>&1; then
		tail -n 30 "$_log" >&2
		fail "$* (its output: $_log)"
	fi
}

if [ "${1:-}" = --unit-tests ]; then
	printf '%s\n' "$UNIT_TESTS"
	exit 0
fi

if [ "${1:-}" = --start ]; then
	out=${2:?usage: build.sh --start OUT}
	bin=$out/image/installer/cvnguestinstall
	version=$(cat "$out/image/VERSION")
	said=$("$bin" --version) || fail "$bin --version ended with status $?"
	[ "$said" = "Corvane Tools Installer $version" ] || fail "$bin --version said '$said'"
	help=$("$bin" --help) || fail "$bin --help ended with status $?"
	case $help in
	"Usage: cvnguestinstall "*) ;;
	*) fail "$bin --help said: $help" ;;
	esac
	say "the program starts: --version says '$said', --help its usage"
	exit 0
fi

src=${1:?usage: build.sh SRC OUT}
out=${2:?usage: build.sh SRC OUT}
mkdir -p "$out"
jobs=$(nproc)
say "$(c++ --version | head -n 1); $(cmake --version | head -n 1)"

rm -rf "$out/program"
step "$out/program.configure.log" cmake -S "$src" -B "$out/program" -G Ninja -DCMAKE_BUILD_TYPE=Release
# (A missing list would hide the flag: grep fails on it as on no match.)
[ -f "$out/program/compile_commands.json" ] ||
	fail "the configure wrote no $out/program/compile_commands.json to look for -Werror in"
! grep -q -e '-Werror' "$out/program/compile_commands.json" ||
	fail "a plain configure makes warnings errors: $(grep -m1 -o -e '-Werror[^ ]*' "$out/program/compile_commands.json")"
step "$out/program.build.log" cmake --build "$out/program" -j "$jobs"
rm -rf "$out/image"
step "$out/program.install.log" cmake --install "$out/program" --prefix "$out/image"
[ -x "$out/image/installer/cvnguestinstall" ] || fail "cmake --install put no program in $out/image"
# The compiler's warnings, not the linker's note on tempnam in newt's
# static archive (Debian's code).
grep -e 'warning:' "$out/program.build.log" | grep -v -e "tempnam' is dangerous" >"$out/warnings" || :
say "the program built and installed with -DCMAKE_BUILD_TYPE=Release alone, no -Werror;" \
	"$(wc -l <"$out/warnings") compiler warnings ($out/warnings)"
sed 's/^/packager:   /' "$out/warnings"

rm -rf "$out/tests"
step "$out/tests.configure.log" cmake -S "$src" -B "$out/tests" -G Ninja -DCMAKE_BUILD_TYPE=Release \
	-DCVN_SYSROOT_BESIDE_PACKAGE=ON
step "$out/tests.build.log" cmake --build "$out/tests" -j "$jobs"
rm -f "$out/unit.xml"
if ! (cd "$out/tests" && ctest -j "${CVN_TEST_JOBS:-6}" --timeout 300 --output-on-failure \
	--output-junit "$out/unit.xml" -R "$UNIT_TESTS") >"$out/unit.log" 2>&1; then
	grep -e '^ *[0-9]*/[0-9]* Test' -e 'tests passed' "$out/unit.log" | grep -v ' Passed ' >&2 || :
	fail "unit tests (their output: $out/unit.log)"
fi
say "the unit tests pass in a Release sandbox build: $(grep -e 'tests passed' "$out/unit.log")"
