# maint.sh - the functions of the .deb's maintainer scripts and the .rpm's
# scriptlets. cmake/native_packages.sh writes each script as: the shell
# line, the install script's own trust checks from its parts (dir_finding
# and list_finding from lists.sh: a directory and a file only root can
# change; build_tree.sh's walk with sound_tree and tree_advice from
# modules.sh: a kernel build tree root may build in), this file with its
# @…@ names filled in, then the script's own lines (deb/<script>,
# rpm/<scriptlet>). A
# maintainer script runs before the package's files are there (preinst)
# or after they are gone (postrm), so nothing is sourced at run time.
# docs/package.md, "The .deb and the .rpm", has the contract.
# shellcheck shell=sh

PRODUCT="Corvane Tools"
VERSION="@VERSION@"
MODULES="@MODULES@"
# dpkg or rpm: whose scripts these are, and the command that removes them.
MANAGER="@MANAGER@"
REMOVE_COMMAND="@REMOVE_COMMAND@"
LIBDIR=/usr/lib/corvane-tools
LOG=/var/log/corvane-tools-install.log
UNIT=corvane-tools-module.service
SETTINGS=/etc/corvane-tools/tools.conf
# A changed setting that a tarball install's removal kept, held here from
# the preinst to the postinst, which puts it back over the package's.
KEPT=/etc/corvane-tools/.tools.conf.cvn-takeover
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

# say TEXT...: a line of the output (which dpkg, apt, rpm and dnf show),
# and the same in the installer's log, with its time stamp, as the
# installer's records are. The log is root's alone: it is written only in
# a directory that only root can change, not even sticky (so that no one
# else can put a link or a file in its place between the check and the
# write), and only when it is missing or a regular file of root's.
say() {
	printf 'corvane-tools: %s\n' "$*"
	log_line "$*"
}
log_dir_ok=""
log_line() {
	if [ -z "$log_dir_ok" ]; then
		[ -d "${LOG%/*}" ] && [ -z "$(dir_finding "${LOG%/*}")" ] || return 0
		case $(stat -L -c %A -- "${LOG%/*}" 2>/dev/null) in
		d????-??-?) ;;
		*) return 0 ;;
		esac
		log_dir_ok=1
	fi
	if [ -e "$LOG" ] || [ -L "$LOG" ]; then
		[ -f "$LOG" ] && [ ! -L "$LOG" ] && [ "$(stat -c %u -- "$LOG" 2>/dev/null)" = 0 ] || return 0
	fi
	(umask 077 && printf '%s: corvane-tools (%s %s): %s\n' "$(date +%Y-%m-%dT%T%z)" \
		"$MANAGER" "$SCRIPT" "$*" >>"$LOG") 2>/dev/null || :
}
die() {
	say "Error: $*"
	exit 1
}

# ---- A tarball install taken over -----------------------------------------
# The tarball's installer leaves an installed copy under /usr/lib/corvane-tools
# with its own lists (manifest, contents, and a journal while a run is at
# work or was killed). This package never ships them: their presence is a
# tarball install, whose files this package would otherwise own a second
# time. The copy's own removal takes them out first.

# tarball_install: true when the installed copy is a tarball install's.
tarball_install() {
	for _l in manifest contents journal; do
		[ ! -e "$LIBDIR/$_l" ] && [ ! -L "$LIBDIR/$_l" ] || return 0
	done
	return 1
}

# copy_finding: what lets a user other than root change the installed copy
# that the takeover would run as root, said as a finding; nothing when it
# is root's alone: /usr/lib/corvane-tools and its installer/ directory,
# neither a link, with every directory above them (links resolved) root's
# and writable by no one else (these two not even when sticky), and its
# install script a regular file of root's that no one else can write (the
# install script's own dir_finding and list_finding). The script checks its
# parts and its lists itself before it reads them.
copy_finding() {
	for _p in "$LIBDIR" "$LIBDIR/installer"; do
		if [ -L "$_p" ]; then
			printf '%s is a symbolic link\n' "$_p"
			return 0
		fi
		if [ ! -d "$_p" ]; then
			printf '%s is missing\n' "$_p"
			return 0
		fi
		_f=$(dir_finding "$_p")
		if [ -n "$_f" ]; then
			printf '%s\n' "$_f"
			return 0
		fi
		# Sticky or not: others could add a file in it.
		set -- "$(stat -c %A -- "$_p" 2>/dev/null)"
		case $1 in
		d????-??-?) ;;
		*)
			printf '%s can be changed by users other than root (mode %s)\n' "$_p" "$(stat -c %04a -- "$_p")"
			return 0
			;;
		esac
	done
	_p=$LIBDIR/install
	if [ ! -e "$_p" ] && [ ! -L "$_p" ]; then
		printf '%s is missing\n' "$_p"
		return 0
	fi
	_f=$(list_finding "$_p")
	[ -n "$_f" ] || [ -f "$_p" ] || _f="$_p is not a regular file"
	[ -z "$_f" ] || printf '%s\n' "$_f"
}

# take_over: a tarball install is removed by its own copy's removal before
# this package's files are unpacked, so that every file of the tools has
# one owner, the package manager. A copy that is not root's alone is not
# run: the install stops, saying why and what to do. A changed setting
# that the removal keeps is held for the postinst.
take_over() {
	tarball_install || return 0
	_was=$(cat "$LIBDIR/VERSION" 2>/dev/null) || _was="of an unknown version"
	_why=$(copy_finding)
	if [ -n "$_why" ]; then
		die "$PRODUCT $_was, installed from the tarball, is under $LIBDIR, and its removal is" \
			"not run: $_why. Remove it with ./install --remove from the unpacked tarball" \
			"package of that version, as root, then install this package again."
	fi
	say "$PRODUCT $_was, installed from the tarball, is under $LIBDIR: this package takes it" \
		"over. Its own removal ($LIBDIR/install --remove) runs first, so that the package" \
		"manager owns every file of the tools."
	_st=0
	# (The install script's test root, were it in the environment, would
	# point the removal elsewhere.)
	_out=$(
		unset CVN_ROOT
		"$LIBDIR/install" --remove 2>&1
	) || _st=$?
	printf '%s\n' "$_out" | while IFS= read -r _line; do say "  $_line"; done
	if [ "$_st" != 0 ]; then
		die "the tarball install's removal failed (status $_st; its output is above):" \
			"nothing of this package is installed. Remove the tarball install as its output" \
			"says, then install this package again."
	fi
	if tarball_install || [ -e "$LIBDIR/install" ]; then
		die "the tarball install's removal left its copy under $LIBDIR: nothing of this package is installed."
	fi
	if [ -f "$SETTINGS" ] && [ ! -L "$SETTINGS" ]; then
		mv -f -- "$SETTINGS" "$KEPT" || die "cannot keep $SETTINGS aside for the package's install"
		say "keeping $SETTINGS, which was changed: it is put back over the package's own once the package is installed"
	fi
	say "the tarball install is removed; the package's install goes on"
}

# put_back_kept: the setting a takeover kept goes back in place of the
# package's, which stays beside it as the manager keeps a new default
# (.dpkg-dist, .rpmnew): the setting counts as changed from here on.
put_back_kept() {
	[ -f "$KEPT" ] || return 0
	case $MANAGER in
	dpkg) _dist=$SETTINGS.dpkg-dist ;;
	*) _dist=$SETTINGS.rpmnew ;;
	esac
	if [ -f "$SETTINGS" ]; then
		mv -f -- "$SETTINGS" "$_dist" || die "cannot move the package's $SETTINGS to $_dist"
	fi
	mv -f -- "$KEPT" "$SETTINGS" || die "cannot put the kept $SETTINGS back"
	say "put back $SETTINGS as it was changed under the tarball install; the package's own is $_dist"
}

# restore_kept: an install that failed after the takeover leaves the kept
# setting where the tarball install had it.
restore_kept() {
	[ -f "$KEPT" ] || return 0
	mv -f -- "$KEPT" "$SETTINGS" || :
}

# ---- The modules through DKMS ---------------------------------------------

# kernels: the releases under /lib/modules, a line each.
kernels() {
	for _k in /lib/modules/*/; do
		[ -d "$_k" ] || continue
		_k=${_k%/}
		printf '%s\n' "${_k##*/}"
	done
}

# dkms_install: each module's sources (/usr/src/<name>-<version>) added to
# DKMS, built and installed for every installed kernel that has its build
# tree (its headers); a kernel without one gets the module when its headers
# are installed, from DKMS's own hook. A build tree that is not root's alone
# (sound_tree: another user could change what make runs there as root) is
# not built in: that kernel is skipped, with what to do. A build that fails
# ends the script, DKMS's make.log in the output.
dkms_install() {
	for _m in $MODULES; do
		if [ -z "$(dkms status -m "$_m" -v "$VERSION" 2>/dev/null)" ]; then
			dkms add -m "$_m" -v "$VERSION" || die "dkms add of $_m/$VERSION failed"
		fi
		_built="" _unsound=""
		for _k in $(kernels); do
			if [ ! -e "/lib/modules/$_k/build" ]; then
				say "Linux $_k has no build tree (its headers are not installed): DKMS builds $_m for it once they are"
				continue
			fi
			# (The walk takes a failed command as part of its way, as the
			# install script runs it: not under errexit, which would end
			# its command substitutions before their findings are said.)
			set +e
			sound_tree "/lib/modules/$_k/build"
			_sound=$?
			set -e
			if [ "$_sound" != 0 ]; then
				say "not building $_m for Linux $_k: its build tree /lib/modules/$_k/build is not root's" \
					"alone ($tree_why); $(tree_advice "$_k"), then install this package again"
				_unsound=1
				continue
			fi
			if ! dkms install --force -m "$_m" -v "$VERSION" -k "$_k"; then
				_log=/var/lib/dkms/$_m/$VERSION/build/make.log
				[ ! -f "$_log" ] || { echo "$_log:"; tail -n 40 "$_log"; }
				die "DKMS could not build and install $_m $VERSION for Linux $_k (its output is above)"
			fi
			say "installed the kernel module $_m $VERSION for Linux $_k through DKMS"
			_built=1
		done
		[ -n "$_built" ] || [ -n "$_unsound" ] || say "no installed kernel has its headers: the module $_m is not built yet" \
			"(install the running kernel's headers; DKMS then builds it)"
		[ -z "$_built" ] || ! secure_boot_on || secure_boot_advice "$_m"
	done
}

# ---- Secure Boot ------------------------------------------------------------
# DKMS signs what it builds with its own key pair, made the first time
# (openssl needed); under Secure Boot the kernel loads the module only once
# that key is enrolled as a machine owner key. The advice is the tarball
# install's, in the output and the log, which the boot unit's refusal names.
DKMS_CERT=/var/lib/dkms/mok.pub
EFI_SECURE_BOOT=/sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-e98c0bd7b1b3
SHIM_SB_STATE=/sys/firmware/efi/efivars/MokSBStateRT-605dab50-e046-4300-abb6-3dd810dd8b23

# efi_flag VARIABLE: the value byte of an EFI variable (after its four
# bytes of attributes).
efi_flag() {
	od -An -tu1 -j4 -N1 "$1" 2>/dev/null | tr -d ' '
}

# secure_boot_on: true when the guest booted with Secure Boot enforced
# (mokutil's word, else the firmware's and shim's variables).
secure_boot_on() {
	if command -v mokutil >/dev/null 2>&1; then
		case $(mokutil --sb-state 2>&1) in
		*"validation is disabled in shim"*) return 1 ;;
		*"SecureBoot enabled"*) return 0 ;;
		*"SecureBoot disabled"*) return 1 ;;
		esac
	fi
	[ -r "$EFI_SECURE_BOOT" ] && [ "$(efi_flag "$EFI_SECURE_BOOT")" = 1 ] || return 1
	! { [ -r "$SHIM_SB_STATE" ] && [ "$(efi_flag "$SHIM_SB_STATE")" = 1 ]; }
}

# secure_boot_advice MODULE: what the user must do before the kernel loads
# MODULE, which DKMS built, under Secure Boot.
secure_boot_advice() {
	_enrol="run \"mokutil --import $DKMS_CERT\" and give it a one-time password, reboot, and in the MOK manager that comes up before the system choose \"Enroll MOK\", confirm and type that password."
	if [ ! -f "$DKMS_CERT" ]; then
		say "Secure Boot is on and DKMS did not sign the kernel module $1 (it needs openssl" \
			"to make its key): the kernel will not load it. Install openssl and install this" \
			"package again, so that DKMS signs it; then enrol DKMS's key: $_enrol"
		return 0
	fi
	if ! command -v mokutil >/dev/null 2>&1; then
		say "Secure Boot is on: the kernel loads the module $1 only once DKMS's key, which it" \
			"is signed with, $DKMS_CERT, is enrolled. Install mokutil (the distribution's" \
			"package), then $_enrol"
		return 0
	fi
	case $(mokutil --test-key "$DKMS_CERT" 2>&1) in
	*"already in the enrollment request"*)
		say "Secure Boot is on: DKMS's key $DKMS_CERT, which the module $1 is signed with," \
			"waits to be enrolled: reboot, and in the MOK manager that comes up before the" \
			"system choose \"Enroll MOK\", confirm and type the password given to mokutil."
		;;
	*"is already enrolled"*)
		say "the module $1 is signed with DKMS's key $DKMS_CERT, which is enrolled: Secure Boot lets it load"
		;;
	*)
		say "Secure Boot is on: the kernel loads the module $1 only once DKMS's key, which it" \
			"is signed with, $DKMS_CERT, is enrolled. To enrol it: $_enrol"
		;;
	esac
}

# dkms_remove: each module's registration of this version taken out, for
# every kernel, its built modules with it.
dkms_remove() {
	command -v dkms >/dev/null 2>&1 || return 0
	for _m in $MODULES; do
		[ -n "$(dkms status -m "$_m" -v "$VERSION" 2>/dev/null)" ] || continue
		dkms remove -m "$_m" -v "$VERSION" --all || die "dkms remove of $_m/$VERSION failed"
		say "removed the kernel module $_m $VERSION from DKMS"
	done
}

# forget_dkms: what DKMS keeps of the modules once no version is registered.
forget_dkms() {
	for _m in $MODULES; do
		[ ! -d "/var/lib/dkms/$_m" ] || rmdir -- "/var/lib/dkms/$_m" 2>/dev/null || :
	done
}

# systemd_runs: true where systemd is the running init (not in a chroot
# or a container without it, nor while an image is made).
systemd_runs() {
	[ -d /run/systemd/system ]
}

# start_unit: the boot unit started now, so that the module is loaded
# without a reboot (where systemd runs).
start_unit() {
	systemd_runs || return 0
	# deb-systemd-invoke starts no unit that is not enabled, and this one
	# is static (its drop-in pulls it into every boot): the .deb asks
	# policy-rc.d as deb-systemd-invoke would (0 or 104: allowed), then
	# starts it with systemctl.
	_policy=0
	if [ "$MANAGER" = dpkg ] && command -v policy-rc.d >/dev/null 2>&1; then
		policy-rc.d "$UNIT" start >/dev/null 2>&1 || _policy=$?
	fi
	case $_policy in
	0 | 104) systemctl start "$UNIT" || say "$UNIT could not be started: the module loads at the next boot" ;;
	*) say "policy-rc.d forbids starting $UNIT now: the module loads at the next boot" ;;
	esac
}
