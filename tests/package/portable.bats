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
