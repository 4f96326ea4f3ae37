#!/usr/bin/env bats
# cmake/check_portable.sh, the production check's judge of what the program
# needs from a guest, on small programs built here for each verdict.

CHECK="$BATS_TEST_DIRNAME/../../cmake/check_portable.sh"

setup() {
	cd "$BATS_TEST_TMPDIR" || return 1
}

# build NAME SOURCE CC-ARGS...: compiles the C source (from the string) into NAME
build() {
	local name=$1 src=$2
	shift 2
	printf '%s\n' "$src" >"$name.c"
	cc -o "$name" "$name.c" "$@"
}

@test "a static program needs nothing but the kernel" {
	build prog 'int main(void) { return 0; }' -static-pie
	run "$CHECK" prog
	[ "$status" -eq 0 ]
	[[ "$output" == *"is statically linked"* ]]
}

@test "a shared object with only old glibc symbols passes and names its newest version" {
	build lib.so '#include <string.h>
void cp(char *d, const char *s, size_t n) { memcpy(d, s, n); }' -shared -fPIC
	run "$CHECK" lib.so
	[ "$status" -eq 0 ]
	[[ "$output" == *"needs only glibc (libc.so.6 ), its newest symbol version GLIBC_2."* ]]
}

@test "what a guest may lack fails the check, named" {
	local cases=(
		'plain|int main(void) { return 0; }||newer than GLIBC_2.17'
		'newt|#include <newt.h>
int main(void) { return newtInit(); }|-lnewt|needs the shared library libnewt.so.0.52'
		'nss|#include <pwd.h>
int main(void) { return getpwnam("root") == 0; }|-static|holds name-service (NSS) code'
	)
	local c name src args want
	for c in "${cases[@]}"; do
		IFS='|' read -r -d '' name src args want <<<"$c" || true
		want=${want%$'\n'}
		# shellcheck disable=SC2086 # the compiler's arguments, split on purpose
		build "$name" "$src" $args 2>/dev/null
		run "$CHECK" "$name"
		echo "$name: $output"
		[ "$status" -eq 1 ]
		[[ "$output" == *"$want"* ]]
	done
}

@test "a C++ program with the shared C++ runtime fails" {
	printf 'int main() { throw 1; }\n' >cxx.cpp
	c++ -o cxx cxx.cpp
	run "$CHECK" cxx
	[ "$status" -eq 1 ]
	[[ "$output" == *"libstdc++.so.6"* ]]
}

@test "what is no program fails" {
	echo text >notelf
	run "$CHECK" notelf
	[ "$status" -eq 1 ]
	[[ "$output" == *"not an ELF file"* ]]
	run "$CHECK" missing
	[ "$status" -eq 1 ]
}

# check_cases ROW...: each row "program|machine asked for|status|verdict".
check_cases() {
	local c prog arch want_status want
	for c in "$@"; do
		IFS='|' read -r prog arch want_status want <<<"$c"
		run "$CHECK" "$prog" "$arch"
		echo "$prog $arch: $output"
		[ "$status" -eq "$want_status" ]
		[[ "$output" == *"$want"* ]]
	done
}

@test "the program must be for the machine asked for" {
	build x86 'int main(void) { return 0; }' -static-pie
	check_cases \
		"x86|x86_64|0|(x86_64) is statically linked" \
		"x86|aarch64|1|is a program for x86_64, not for aarch64" \
		"x86|riscv64|1|no machine is known by the name riscv64"
}

@test "an aarch64 program is read by the host's tools" {
	# The cross compiler comes with ./dev setup (the aarch64 package's build).
	command -v aarch64-linux-gnu-gcc >/dev/null ||
		skip "no aarch64 cross compiler here (./dev setup installs it)"
	printf 'int main(void) { return 0; }\n' >arm.c
	aarch64-linux-gnu-gcc -static-pie -o arm arm.c
	printf '#include <pwd.h>\nint main(void) { return getpwnam("root") == 0; }\n' >armnss.c
	aarch64-linux-gnu-gcc -static -o armnss armnss.c 2>/dev/null
	check_cases \
		"arm|aarch64|0|(aarch64) is statically linked" \
		"arm|x86_64|1|is a program for aarch64, not for x86_64" \
		"armnss|aarch64|1|holds name-service (NSS) code"
}

@test "a package whose program is not for the machine its name says is refused" {
	local PACKAGE="$BATS_TEST_DIRNAME/../../cmake/check_package.sh"
	build prog 'int main(void) { return 0; }' -static-pie
	# tarball's architecture | what installer/cvnguestinstall is | status | verdict
	local cases=(
		"x86_64|prog|0|installer/cvnguestinstall (x86_64) is statically linked"
		"aarch64|prog|1|is a program for x86_64, not for aarch64"
		"riscv64|prog|1|names the architecture riscv64, which the package is not built for"
		"x86_64||1|holds no corvane-tools-1.0.0-linux-x86_64/installer/cvnguestinstall"
	)
	local c arch inside want_status want top
	for c in "${cases[@]}"; do
		IFS='|' read -r arch inside want_status want <<<"$c"
		top=corvane-tools-1.0.0-linux-$arch
		rm -rf "$top" && mkdir -p "$top/installer"
		[ -z "$inside" ] || cp "$inside" "$top/installer/cvnguestinstall"
		tar -czf "$top.tar.gz" "$top"
		run "$PACKAGE" "$top.tar.gz"
		echo "$arch: $output"
		[ "$status" -eq "$want_status" ]
		[[ "$output" == *"$want"* ]]
	done
}
