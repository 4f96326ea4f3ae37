#!/bin/sh
# signing.sh - a part of the install script, which sources it from installer/
# beside itself: functions only (run on its own, it does nothing).
#
# Secure Boot: whether the guest enforces it (secure_boot), a directly built
# module signed with the key pair the guest has set up (sign_module), what
# is left for the user to do (enrolment, unsigned: the closing notes), and
# the notice for the installer, /run/corvane-tools-install.notice
# (secure_boot_notice, drop_notice). docs/package.md, "Secure Boot", has
# the notice's lines.
# shellcheck disable=SC2034,SC2154 # variables shared with the driver and the other parts

# The firmware's and shim's variables (EFI global and shim vendor GUIDs).
EFI_SECURE_BOOT=sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-e98c0bd7b1b3
SHIM_SB_STATE=sys/firmware/efi/efivars/MokSBStateRT-605dab50-e046-4300-abb6-3dd810dd8b23
# What DKMS 3 signs with unless /etc/dkms/framework.conf says otherwise.
DKMS_CERT=/var/lib/dkms/mok.pub

# secure_boot: sets sb to "on" when the guest booted with Secure Boot
# enforced, else "off"; sb_how says how that was found.
secure_boot() {
	sb=off
	sb_how="no EFI firmware"
	if command -v mokutil >/dev/null 2>&1; then
		_out=$(mokutil --sb-state 2>&1)
		case $_out in
		*"validation is disabled in shim"*)
			sb_how="mokutil: SecureBoot enabled, validation disabled in shim"
			return 0
			;;
		*"SecureBoot enabled"*)
			sb=on sb_how="mokutil: SecureBoot enabled"
			return 0
			;;
		*"SecureBoot disabled"*)
			sb_how="mokutil: SecureBoot disabled"
			return 0
			;;
		esac
	fi
	# The variable: four bytes of attributes, then the value.
	[ -d "$root/sys/firmware/efi" ] || return 0
	sb_how="EFI, no SecureBoot variable"
	[ -r "$root/$EFI_SECURE_BOOT" ] || return 0
	if [ "$(od -An -tu1 -j4 -N1 "$root/$EFI_SECURE_BOOT" | tr -d ' ')" != 1 ]; then
		sb_how="the EFI variable SecureBoot: disabled"
		return 0
	fi
	if [ -r "$root/$SHIM_SB_STATE" ] && [ "$(od -An -tu1 -j4 -N1 "$root/$SHIM_SB_STATE" | tr -d ' ')" = 1 ]; then
		sb_how="the EFI variable SecureBoot: enabled, validation disabled in shim"
		return 0
	fi
	sb=on sb_how="the EFI variable SecureBoot: enabled"
}

# The notice for the installer (see the header). sb_notice holds what it
# says so far: an unsigned module outweighs a key to enrol, since enrolling
# cannot make it load.
NOTICE=$root/run/corvane-tools-install.notice
sb_notice=""

# drop_notice: an earlier run's notice goes before this run does anything.
drop_notice() {
	[ ! -e "$NOTICE" ] && [ ! -L "$NOTICE" ] && return 0
	rm -f -- "$NOTICE" || die "cannot remove the notice of an earlier run, $NOTICE"
}

# secure_boot_notice STATE [KEY STEP]: the notice says STATE ("enrol-key"
# with the certificate KEY to enrol and the STEP left for it, or
# "unsigned"), from now on.
secure_boot_notice() {
	[ "$sb_notice" != unsigned ] || return 0
	[ "$sb_notice" != enrol-key ] || [ "$1" = unsigned ] || return 0
	sb_notice=$1
	_ndir=${NOTICE%/*}
	[ -d "$_ndir" ] || mkdir -p -- "$_ndir" || die "cannot make $_ndir for the notice"
	_ntmp=$(mktemp "$_ndir/.corvane-tools-install.notice.XXXXXX") || die "cannot write a notice in $_ndir"
	if { printf 'secure-boot=%s\n' "$1" &&
		if [ -n "${2:-}" ]; then printf 'key=%s\nenrolment=%s\n' "$2" "$3"; fi; } >"$_ntmp" &&
		chmod 644 "$_ntmp" && mv -f -- "$_ntmp" "$NOTICE"; then
		return 0
	fi
	rm -f -- "$_ntmp"
	die "cannot write the notice $NOTICE"
}

# is_signed KO: true when the module carries a signature.
is_signed() {
	case $1 in
	*.ko.xz) xz -dc -- "$1" ;;
	*.ko.zst) zstd -dcq -- "$1" ;;
	*.ko.gz) gzip -dc -- "$1" ;;
	*) cat -- "$1" ;;
	esac 2>/dev/null | tail -c 28 | grep -q '~Module signature appended~'
}

# signing_key: the first key pair set up on this guest for signing modules,
# as "key certificate" (paths as on the guest): Ubuntu's machine owner key,
# the one DKMS made, the one akmods made (Fedora, RHEL).
signing_key() {
	for _pair in "/var/lib/shim-signed/mok/MOK.priv /var/lib/shim-signed/mok/MOK.der" \
		"/var/lib/dkms/mok.key $DKMS_CERT" \
		"/etc/pki/akmods/private/private_key.priv /etc/pki/akmods/certs/public_key.der"; do
		# shellcheck disable=SC2086 # two paths without blanks
		set -- $_pair
		if [ -f "$root$1" ] && [ -f "$root$2" ]; then
			printf '%s\n' "$_pair"
			return 0
		fi
	done
	return 1
}

# sign_module KO KBUILD: signs a directly built module with the guest's
# key, with the kernel's own sign-file, and writes the certificate's path
# to $scratch/cert. Status 1: no key set up; 2: signing failed.
sign_module() {
	_pair=$(signing_key) || return 1
	# shellcheck disable=SC2086 # two paths without blanks
	set -- "$1" "$2" $_pair
	_hash=$(sed -n 's/^CONFIG_MODULE_SIG_HASH="\(.*\)"$/\1/p' "$2/.config" 2>/dev/null)
	say "+ $2/scripts/sign-file ${_hash:-sha256} $3 $4 ${1##*/}"
	if ! "$2/scripts/sign-file" "${_hash:-sha256}" "$root$3" "$root$4" "$1" || ! is_signed "$1"; then
		secure_boot_notice unsigned
		return 2
	fi
	printf '%s\n' "$4" >"$scratch/cert" || die "cannot write $scratch/cert"
}

# sign_built NAME KBUILD: the directly built module NAME in the scratch
# directory signed (Secure Boot is on), and noted in $scratch/signed for
# its enrolment; or the closing note of why it is not.
sign_built() {
	if sign_module "$scratch/$1/$1.ko" "$2"; then
		say "signed the kernel module $1 with $(cat "$scratch/cert")"
		printf '%s %s\n' "$1" "$(cat "$scratch/cert")" >>"$scratch/signed" || die "cannot write $scratch/signed"
	else
		st=$?
		if [ "$st" = 1 ]; then
			unsigned "$1"
		else
			notice "Secure Boot is on and signing the kernel module $1 failed (the output" \
				"is above): the kernel will not load it."
		fi
	fi
}

# enrolment MODULE CERT: what the user must do for a module signed with
# CERT to load, if anything.
enrolment() {
	if ! command -v mokutil >/dev/null 2>&1; then
		secure_boot_notice enrol-key "$2" no-mokutil
		notice "Secure Boot is on: the kernel loads the module $1 only once the key it is signed" \
			"with, $2, is enrolled. Install mokutil (the distribution's package), then" \
			"run \"mokutil --import $2\" and give it a one-time password, reboot," \
			"and in the MOK manager that comes up before the system choose \"Enroll MOK\"," \
			"confirm and type that password."
		return 0
	fi
	_out=$(mokutil --test-key "$root$2" 2>&1)
	case $_out in
	*"already in the enrollment request"*)
		secure_boot_notice enrol-key "$2" pending
		notice "Secure Boot is on: the key $2, which the module $1 is signed with, waits" \
			"to be enrolled: reboot, and in the MOK manager that comes up before the" \
			"system choose \"Enroll MOK\", confirm and type the password given to mokutil."
		;;
	*"is already enrolled"*)
		say "the module $1 is signed with $2, which is enrolled: Secure Boot lets it load"
		;;
	*)
		secure_boot_notice enrol-key "$2" import
		notice "Secure Boot is on: the kernel loads the module $1 only once the key it is signed" \
			"with, $2, is enrolled. To enrol it: run \"mokutil --import $2\" and give it" \
			"a one-time password, reboot, and in the MOK manager that comes up before the" \
			"system choose \"Enroll MOK\", confirm and type that password."
		;;
	esac
}

# unsigned MODULE: the words for a module that no key signed.
unsigned() {
	secure_boot_notice unsigned
	if have_dkms; then
		notice "Secure Boot is on and DKMS did not sign the kernel module $1 (its output" \
			"above says why; it needs openssl to make its key): the kernel will not load it." \
			"Once DKMS signs it (install openssl, then run this installer again), enrol" \
			"DKMS's key: run \"mokutil --import $DKMS_CERT\" and give it a one-time password," \
			"reboot, and in the MOK manager that comes up before the system choose" \
			"\"Enroll MOK\", confirm and type that password."
	else
		notice "Secure Boot is on and the kernel module $1 is not signed: the kernel will" \
			"not load it, and this guest has no key set up to sign it with." \
			"Install dkms and openssl (the distribution's packages: they make a signing" \
			"key and sign the modules that DKMS builds) and run this installer again;" \
			"then enrol DKMS's key: run \"mokutil --import $DKMS_CERT\" and give it a" \
			"one-time password, reboot, and in the MOK manager that comes up before the" \
			"system choose \"Enroll MOK\", confirm and type that password."
	fi
}
