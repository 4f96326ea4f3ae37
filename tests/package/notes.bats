#!/usr/bin/env bats
# The install script's closing notes say what the installer's finish screen
# says for the same case (src/flow/notice.cpp): the log is where a user of
# the unattended run, or one who left the screen, reads it.

load helpers

setup() {
	world
	# mokutil as on a guest booted with Secure Boot enforced.
	cat >"$BIN/mokutil" <<-'STUB'
		#!/bin/sh
		case $1 in
		--sb-state) echo "SecureBoot enabled" ;;
		*) exit 1 ;;
		esac
	STUB
	chmod 755 "$BIN/mokutil"
}

@test "Secure Boot, no dkms and no key: the note names dkms and openssl, as the screen does, and the key to enrol after" {
	inst --install
	[ "$status" -eq 0 ]
	[[ "$output" == *"install: Note: Secure Boot is on and the kernel module corvane_tools is not signed"* ]]
	[[ "$output" == *"install: Note: Install dkms and openssl (the distribution's packages"* ]]
	[[ "$output" == *"run \"mokutil --import /var/lib/dkms/mok.pub\""* ]]
	[ "$(cat "$ROOT/run/corvane-tools-install.notice")" = "secure-boot=unsigned" ]
}
