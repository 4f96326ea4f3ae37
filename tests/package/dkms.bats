#!/usr/bin/env bats
# The install script with DKMS and under Secure Boot, in the scratch root of
# helpers.bash. dkms, mokutil and the kernel's sign-file are stubs here (a
# real dkms builds for the machine's kernels and runs its depmod; the real
# road is in the system tests), each copying the real tool's behaviour as
# far as the script meets it.

load helpers

setup() {
	world
	mkdir -p "$ROOT/var/lib/dkms" "$ROOT/usr/src"
}

# dkms 3.0.10 (Debian 12): add, build, install, remove --all and status,
# with its trees from --dkmstree, --sourcetree and --installtree; the MAKE
# line of the module's dkms.conf run with KERNELRELEASE, its output kept in
# build/make.log and the build directory kept when it fails (status 10);
# "already added" 3, "already installed" 5, no kernel tree 6. Signing as
# its prepare_signing: with /var/lib/dkms/mok.key and mok.pub, made first
# when missing unless openssl is missing ($W/no-openssl). Every call is a
# line of $CALLS.
with_dkms() {
	cat >"$BIN/dkms" <<-'STUB'
		#!/bin/bash
		echo "dkms $*" >>"$CALLS"
		# dkms 3.0's check that /proc is there: with SIGPIPE ignored, the
		# echo's write into the pipe that no one reads fails aloud.
		[ -e <(echo) ] || echo "dkms will not function properly if /proc is not mounted."
		action=$1; shift
		m="" v="" k="" all="" force=""
		while [ $# -gt 0 ]; do
			case $1 in
			-m) m=$2; shift ;; -v) v=$2; shift ;; -k) k=$2; shift ;;
			--all) all=1 ;; --force) force=1 ;; --no-depmod) ;;
			--dkmstree) tree=$2; shift ;; --sourcetree) srcs=$2; shift ;;
			--installtree) inst=$2; shift ;;
			*/*) m=${1%%/*} v=${1#*/} ;;
			esac
			shift
		done
		base=$tree/$m/$v
		keys=${tree%/var/lib/dkms}/var/lib/dkms
		status() {
			local d vv kk
			for d in "$tree/$m"/*/; do
				vv=$(basename "$d")
				[ -e "$d/source" ] && { [ -z "$v" ] || [ "$v" = "$vv" ]; } || continue
				local any=""
				for kk in "$d"*/x86_64; do
					[ -d "$kk" ] || continue
					kk=${kk%/x86_64}; kk=${kk##*/}; any=1
					if [ "$(readlink "$tree/$m/kernel-$kk-x86_64")" = "$vv/$kk/x86_64" ]; then
						echo "$m/$vv, $kk, x86_64: installed"
					else
						echo "$m/$vv, $kk, x86_64: built"
					fi
				done
				[ -n "$any" ] || echo "$m/$vv: added"
			done
		}
		build() {
			[ -d "$base/$k/x86_64" ] && { echo "Error! This module/version has already been built on: $k"; exit 3; }
			echo "Sign command: $inst/$k/build/scripts/sign-file"
			sign=1
			if [ ! -f "$keys/mok.key" ] || [ ! -f "$keys/mok.pub" ]; then
				if [ -e "$W/no-openssl" ]; then
					echo "Key file /var/lib/dkms/mok.key not found and can't be generated, modules won't be signed"
					sign=""
				else
					echo "Certificate or key are missing, generating self signed certificate for MOK..."
					echo key >"$keys/mok.key"; echo cert >"$keys/mok.pub"
				fi
			fi
			[ -z "$sign" ] || { echo "Signing key: /var/lib/dkms/mok.key"; echo "Public certificate (MOK): /var/lib/dkms/mok.pub"; }
			rm -rf "$base/build"; cp -a "$base/source/" "$base/build"
			kernel_source_dir=$inst/$k/build dkms_tree=$tree
			. "$base/source/dkms.conf"
			echo "Building module:"
			if ! (cd "$base/build" && eval "${MAKE[0]/#make/make KERNELRELEASE=$k}") >>"$base/build/make.log" 2>&1; then
				echo "Error! Bad return status for module build on kernel: $k (x86_64)"
				echo "Consult $base/build/make.log for more information."
				exit 10
			fi
			mkdir -p "$base/$k/x86_64/module"
			cp "$base/build/$m.ko" "$base/$k/x86_64/module/"
			[ -z "$sign" ] || printf 'sig~Module signature appended~\n' >>"$base/$k/x86_64/module/$m.ko"
			rm -rf "$base/build"
		}
		case $action in
		add)
			[ -e "$base/source" ] && { echo "Error! DKMS tree already contains: $m-$v"; exit 3; }
			[ -f "$srcs/$m-$v/dkms.conf" ] || { echo "Error! Could not find module source directory."; exit 2; }
			mkdir -p "$base/build"; ln -s "$srcs/$m-$v" "$base/source"
			echo "Creating symlink $base/source -> $srcs/$m-$v" ;;
		build) build ;;
		install)
			[ -d "$base/$k/x86_64/module" ] || build
			[ -d "$inst/$k" ] || { echo "Error! The directory $inst/$k doesn't exist."; exit 6; }
			[ "$(readlink "$tree/$m/kernel-$k-x86_64")" = "$v/$k/x86_64" ] && [ -z "$force" ] &&
				{ echo "Error! This module/version combo is already installed for kernel $k (x86_64)."; exit 5; }
			mkdir -p "$inst/$k/updates/dkms"
			cp "$base/$k/x86_64/module/$m.ko" "$inst/$k/updates/dkms/"
			ln -sfn "$v/$k/x86_64" "$tree/$m/kernel-$k-x86_64" ;;
		remove)
			[ -e "$base/source" ] || { echo "Error! The module/version combo: $m-$v is not located in the DKMS tree."; exit 3; }
			for kk in "$base"/*/x86_64; do
				[ -d "$kk" ] || continue
				kk=${kk%/x86_64}; kk=${kk##*/}
				if [ "$(readlink "$tree/$m/kernel-$kk-x86_64")" = "$v/$kk/x86_64" ]; then
					rm -f "$inst/$kk/updates/dkms/$m.ko" "$tree/$m/kernel-$kk-x86_64"
					rmdir -p --ignore-fail-on-non-empty "$inst/$kk/updates/dkms"
				fi
			done
			rm -rf "$base"
			rmdir "$tree/$m" 2>/dev/null
			echo "Deleting module $m-$v completely from the DKMS tree." ;;
		status) status ;;
		esac
	STUB
	chmod 755 "$BIN/dkms"
}

# dkms as the kernel's postinst hook runs it (dkms autoinstall) for a
# second kernel whose headers were just installed.
second_kernel() {
	mkdir -p "$ROOT/lib/modules/$1/build"
	PATH="$BIN:$PATH" W="$W" CALLS="$CALLS" "$BIN/dkms" install -m corvane_tools -v "$2" -k "$1" --dkmstree "$ROOT/var/lib/dkms" \
		--sourcetree "$ROOT/usr/src" --installtree "$ROOT/lib/modules" --no-depmod
}

dkms_status() {
	W="$W" CALLS="$CALLS" "$BIN/dkms" status -m corvane_tools --dkmstree "$ROOT/var/lib/dkms"
}

# mokutil 0.6: --sb-state prints $W/sb-state; --test-key FILE says whether
# FILE is enrolled by $W/enrolled ("yes", "pending", else not), in its own
# words. Every call is a line of $CALLS.
with_mokutil() {
	printf '%s\n' "$1" >"$W/sb-state"
	cat >"$BIN/mokutil" <<-'STUB'
		#!/bin/sh
		echo "mokutil $*" >>"$CALLS"
		case $1 in
		--sb-state) cat "$W/sb-state" ;;
		--test-key)
			case $(cat "$W/enrolled" 2>/dev/null) in
			yes) echo "$2 is already enrolled"; exit 1 ;;
			pending) echo "$2 is already in the enrollment request"; exit 1 ;;
			*) echo "$2 is not enrolled" ;;
			esac ;;
		*) exit 1 ;;
		esac
	STUB
	chmod 755 "$BIN/mokutil"
}

# The kernel's scripts/sign-file HASH KEY CERT MODULE: appends a signature
# and its closing mark to the module; fails on a key it cannot read.
with_sign_file() {
	mkdir -p "$ROOT/lib/modules/$RELEASE/build/scripts"
	cat >"$ROOT/lib/modules/$RELEASE/build/scripts/sign-file" <<-'STUB'
		#!/bin/sh
		echo "sign-file $*" >>"$CALLS"
		[ -r "$2" ] && [ -r "$3" ] || { echo "sign-file: $2: No such file or directory"; exit 1; }
		printf 'sig~Module signature appended~\n' >>"$4"
	STUB
	chmod 755 "$ROOT/lib/modules/$RELEASE/build/scripts/sign-file"
}

# efi_var NAME VALUE: a firmware variable as efivarfs shows it, four bytes
# of attributes, then the value's byte.
efi_var() {
	mkdir -p "$ROOT/sys/firmware/efi/efivars"
	# shellcheck disable=SC2059 # the value's byte, as an octal escape
	{ printf '\007\000\000\000' && printf "\\$(printf %03o "$2")"; } >"$ROOT/sys/firmware/efi/efivars/$1"
}

signed() { tail -c 28 "$1" | grep -q '~Module signature appended~'; }

# builds_and_indexes RELEASE...: since $CALLS was emptied, the module was
# built once for each kernel named (make's kbuild call, in the scratch
# directory or in DKMS's build directory) and its index made once, and
# nothing was built or indexed for any other kernel.
builds_and_indexes() {
	local k want="" got
	for k; do want+="build $k"$'\n'"depmod $k"$'\n'; done
	got=$(sed -n -e "s|^make KERNELRELEASE=\([^ ]*\) .*|build \1|p" \
		-e "s|^make -C $ROOT/lib/modules/\([^/]*\)/build .*|build \1|p" \
		-e "s|^depmod -b $ROOT -a \(.*\)|depmod \1|p" "$CALLS" | LC_ALL=C sort)
	[ "$got" = "$(printf '%s' "$want" | LC_ALL=C sort)" ] || { echo "built and indexed: $got"; false; }
}

inst_env() {
	run "$ENV_BIN" -i PATH="$BIN:/usr/bin:/bin" CVN_ROOT="$ROOT" W="$W" CALLS="$CALLS" "$@"
	printf '%s\n' "$output"
}

@test "with dkms: sources under /usr/src, built and installed through DKMS for the running kernel; removal leaves no DKMS tree" {
	with_dkms
	# DKMS's own key, made at its first build, stays DKMS's.
	echo key >"$ROOT/var/lib/dkms/mok.key"
	echo cert >"$ROOT/var/lib/dkms/mok.pub"
	local before
	before=$(tree "$ROOT")
	inst_env "$PKG/install" --install
	[ "$status" -eq 0 ]
	local src=$ROOT/usr/src/corvane_tools-1.0.0
	cmp "$PKG/modules/corvane_tools/corvane_tools.c" "$src/corvane_tools.c"
	cmp "$PKG/modules/corvane_tools/Makefile" "$src/Makefile"
	grep -qx 'PACKAGE_VERSION="1.0.0"' "$src/dkms.conf"
	[ "$(dkms_status)" = "corvane_tools/1.0.0, $RELEASE, x86_64: installed" ]
	[ -f "$ROOT/lib/modules/$RELEASE/updates/dkms/corvane_tools.ko" ]
	[ ! -e "$ROOT/lib/modules/$RELEASE/extra" ]
	# dkms.conf's MAKE line, as DKMS runs it in its build directory.
	grep -qx "make KERNELRELEASE=$RELEASE -C $ROOT/lib/modules/$RELEASE/build M=$ROOT/var/lib/dkms/corvane_tools/1.0.0/build CORVANE_TOOLS_VERSION=1.0.0 modules" "$CALLS"
	builds_and_indexes "$RELEASE"
	[ "$(manifest_line corvane_tools/1.0.0)" = "r - - corvane_tools/1.0.0" ]
	[[ "$(manifest_line usr/src/corvane_tools-1.0.0/dkms.conf)" == "f 644 "* ]]
	[[ "$output" == *"installed the kernel module corvane_tools for Linux $RELEASE through DKMS"* ]]
	[[ "$output" != *"run this installer again"* ]]

	inst_env "$ROOT/usr/lib/corvane-tools/install" --remove
	[ "$status" -eq 0 ]
	grep -qx "dkms remove corvane_tools/1.0.0 --all --dkmstree $ROOT/var/lib/dkms --sourcetree $ROOT/usr/src --installtree $ROOT/lib/modules --no-depmod" "$CALLS"
	[ -z "$(dkms_status)" ]
	[ "$(tree "$ROOT")" = "$before" ]
}

@test "without dkms, then with it: the direct module moves to DKMS; an upgrade replaces the registration for every kernel it had" {
	inst_env "$PKG/install" --install
	[ "$status" -eq 0 ]
	[ -f "$ROOT/lib/modules/$RELEASE/extra/corvane_tools.ko" ]
	[[ "$output" == *"install: Note: the kernel modules are built for Linux $RELEASE only: after a kernel update"* ]]
	[[ "$output" == *"run this installer again, or install dkms"* ]]

	# dkms installed: the next install takes the direct module out before
	# DKMS installs its own, which other distributions' DKMS would keep.
	with_dkms
	rm -rf "$PKG" && make_package "$PKG" 2.0.0
	: >"$CALLS"
	inst_env "$PKG/install" --install
	[ "$status" -eq 0 ]
	builds_and_indexes "$RELEASE"
	[ ! -e "$ROOT/lib/modules/$RELEASE/extra/corvane_tools.ko" ]
	[ "$(dkms_status)" = "corvane_tools/2.0.0, $RELEASE, x86_64: installed" ]
	[[ "$output" != *"Note:"* ]]

	# A kernel update: the postinst hook builds it for the new kernel.
	second_kernel 6.1.0-cvn9-amd64 2.0.0
	rm -rf "$PKG" && make_package "$PKG" 3.0.0
	: >"$CALLS"
	inst_env "$PKG/install" --install
	[ "$status" -eq 0 ]
	builds_and_indexes "$RELEASE" 6.1.0-cvn9-amd64
	[ "$(dkms_status | sort)" = "$(printf '%s\n' "corvane_tools/3.0.0, $RELEASE, x86_64: installed" \
		"corvane_tools/3.0.0, 6.1.0-cvn9-amd64, x86_64: installed" | sort)" ]
	[ ! -e "$ROOT/usr/src/corvane_tools-2.0.0" ]
	[ -z "$(manifest_line corvane_tools/2.0.0)" ]
	grep -qx 'PACKAGE_VERSION="3.0.0"' "$ROOT/var/lib/dkms/corvane_tools/3.0.0/source/dkms.conf"

	# The same version again (a repair): registered afresh for both kernels.
	local both
	both=$(dkms_status | sort)
	: >"$CALLS"
	inst_env "$PKG/install" --install
	[ "$status" -eq 0 ]
	builds_and_indexes "$RELEASE" 6.1.0-cvn9-amd64
	[ "$(dkms_status | sort)" = "$both" ]
	inst_env "$ROOT/usr/lib/corvane-tools/install" --remove
	[ "$status" -eq 0 ]
	[ ! -e "$ROOT/var/lib/dkms/corvane_tools" ]
	[ ! -e "$ROOT/usr/src/corvane_tools-3.0.0" ]
	[ -z "$(find "$ROOT/lib/modules" -name 'corvane_tools.ko*')" ]
}

# Each case: name | set-up. The compiler fails the same way in each.
@test "a module that does not build, through DKMS or without it: the compiler's output, the same error, nothing left of the run" {
	local cases=(
		"without dkms|:"
		"with dkms|with_dkms; echo key >\$ROOT/var/lib/dkms/mok.key; echo cert >\$ROOT/var/lib/dkms/mok.pub"
	)
	local c what how before
	for c in "${cases[@]}"; do
		IFS='|' read -r what how <<<"$c"
		rm -rf "${W:?}"/* && world && mkdir -p "$ROOT/var/lib/dkms" "$ROOT/usr/src"
		eval "$how"
		touch "$W/make-fails"
		before=$(tree "$ROOT")
		inst_env "$PKG/install" --install
		echo "case: $what"
		[ "$status" -eq 1 ]
		[[ "$output" == *"corvane_tools.c:21:9: error: implicit declaration of function 'sysfs_emit'"* ]]
		[[ "$output" == *"install: Error: building the kernel module corvane_tools for Linux $RELEASE failed (the compiler's output is above)"* ]]
		# Tried once: no second build for the same kernel.
		[ "$(grep -c '^make ' "$CALLS")" -eq 1 ]
		[ "$(tree "$ROOT")" = "$before" ]
		if [ "$what" = "with dkms" ]; then
			[[ "$output" == *"Consult $ROOT/var/lib/dkms/corvane_tools/1.0.0/build/make.log"* ]]
			[ "$(tail -n 1 <<<"$output")" = "install: rolled back: the system is as it was before this run" ]
		fi
	done
}

# Each case: name | set-up | the "Secure Boot:" line | a text the output
# has ("" none) | one it has not | the module: signed, unsigned | the
# notice for the installer ("" none).
@test "Secure Boot: each state found, the module signed with the key set up, and the steps named; no key is ever enrolled" {
	local steps='mokutil --import'
	local cases=(
		"disabled|with_mokutil 'SecureBoot disabled'|off (mokutil: SecureBoot disabled)||Note: Secure Boot|unsigned|"
		"disabled in shim|with_mokutil \$'SecureBoot enabled\nSecureBoot validation is disabled in shim'|off (mokutil: SecureBoot enabled, validation disabled in shim)||Note: Secure Boot|unsigned|"
		"no EFI|with_mokutil 'EFI variables are not supported on this system'|off (no EFI firmware)||Note: Secure Boot|unsigned|"
		"on, no key|with_mokutil 'SecureBoot enabled'|on (mokutil: SecureBoot enabled)|Note: Secure Boot is on and the kernel module corvane_tools is not signed|signed the kernel module|unsigned|secure-boot=unsigned"
		"on, Ubuntu's key|with_mokutil 'SecureBoot enabled'; with_sign_file; mkdir -p \$ROOT/var/lib/shim-signed/mok; echo k >\$ROOT/var/lib/shim-signed/mok/MOK.priv; echo c >\$ROOT/var/lib/shim-signed/mok/MOK.der|on (mokutil: SecureBoot enabled)|run \"mokutil --import /var/lib/shim-signed/mok/MOK.der\"|Install mokutil|signed|secure-boot=enrol-key\\nkey=/var/lib/shim-signed/mok/MOK.der\\nenrolment=import"
		"on, akmods' key, enrolled|with_mokutil 'SecureBoot enabled'; with_sign_file; echo yes >\$W/enrolled; mkdir -p \$ROOT/etc/pki/akmods/private \$ROOT/etc/pki/akmods/certs; echo k >\$ROOT/etc/pki/akmods/private/private_key.priv; echo c >\$ROOT/etc/pki/akmods/certs/public_key.der|on (mokutil: SecureBoot enabled)|signed with /etc/pki/akmods/certs/public_key.der, which is enrolled|Note: Secure Boot|signed|"
		"on, enrolment pending|with_mokutil 'SecureBoot enabled'; with_sign_file; echo pending >\$W/enrolled; mkdir -p \$ROOT/var/lib/dkms; echo k >\$ROOT/var/lib/dkms/mok.key; echo c >\$ROOT/var/lib/dkms/mok.pub|on (mokutil: SecureBoot enabled)|waits\ninstall: Note: to be enrolled: reboot, and in the MOK manager|$steps|signed|secure-boot=enrol-key\\nkey=/var/lib/dkms/mok.pub\\nenrolment=pending"
		"on, dkms makes its key|with_mokutil 'SecureBoot enabled'; with_dkms|on (mokutil: SecureBoot enabled)|run \"mokutil --import /var/lib/dkms/mok.pub\"|DKMS did not sign|signed|secure-boot=enrol-key\\nkey=/var/lib/dkms/mok.pub\\nenrolment=import"
		"on, dkms without openssl|with_mokutil 'SecureBoot enabled'; with_dkms; touch \$W/no-openssl|on (mokutil: SecureBoot enabled)|Note: Secure Boot is on and DKMS did not sign the kernel module corvane_tools|which is enrolled|unsigned|secure-boot=unsigned"
		"variable on, no mokutil|efi_var SecureBoot-8be4df61-93ca-11d2-aa0d-e98c0bd7b1b3 1; with_dkms|on (the EFI variable SecureBoot: enabled)|Install mokutil (the distribution's package), then|which is enrolled|signed|secure-boot=enrol-key\\nkey=/var/lib/dkms/mok.pub\\nenrolment=no-mokutil"
		"variable off|efi_var SecureBoot-8be4df61-93ca-11d2-aa0d-e98c0bd7b1b3 0|off (the EFI variable SecureBoot: disabled)||Note: Secure Boot|unsigned|"
		"variable on, shim off|efi_var SecureBoot-8be4df61-93ca-11d2-aa0d-e98c0bd7b1b3 1; efi_var MokSBStateRT-605dab50-e046-4300-abb6-3dd810dd8b23 1|off (the EFI variable SecureBoot: enabled, validation disabled in shim)||Note: Secure Boot|unsigned|"
		"EFI without the variable|mkdir -p \$ROOT/sys/firmware/efi/efivars|off (EFI, no SecureBoot variable)||Note: Secure Boot|unsigned|"
		"on, signing fails|with_mokutil 'SecureBoot enabled'; with_sign_file; printf '#!/bin/sh\\nexit 1\\n' >\$ROOT/lib/modules/\$RELEASE/build/scripts/sign-file; mkdir -p \$ROOT/var/lib/shim-signed/mok; echo k >\$ROOT/var/lib/shim-signed/mok/MOK.priv; echo c >\$ROOT/var/lib/shim-signed/mok/MOK.der|on (mokutil: SecureBoot enabled)|signing the kernel module corvane_tools failed|mokutil --import /var/lib/shim-signed|unsigned|secure-boot=unsigned"
	)
	local c what how line has hasnt module note ko
	local notice=$W/root/run/corvane-tools-install.notice
	for c in "${cases[@]}"; do
		IFS='|' read -r what how line has hasnt module note <<<"$c"
		rm -rf "${W:?}"/* && world && mkdir -p "$ROOT/var/lib/dkms" "$ROOT/usr/src" "$ROOT/run"
		# An earlier run's notice never outlives this one.
		printf 'secure-boot=enrol-key\nkey=/stale\n' >"$notice"
		eval "$how"
		inst_env "$PKG/install" --install
		echo "case: $what"
		[ "$status" -eq 0 ]
		[[ "$output" == *"install: Secure Boot: $line"* ]]
		[ -z "$has" ] || [[ "$output" == *"$(printf '%b' "$has")"* ]]
		[[ "$output" != *"$hasnt"* ]]
		ko=$(find "$ROOT/lib/modules/$RELEASE" -name corvane_tools.ko)
		[ -f "$ko" ]
		local got=unsigned
		if signed "$ko"; then got=signed; fi
		[ "$got" = "$module" ]
		if [ -z "$note" ]; then
			[ ! -e "$notice" ]
		else
			[ "$(cat "$notice")" = "$(printf '%b' "$note")" ]
			[ "$(stat -c '%a %u' "$notice")" = "644 0" ]
		fi
		[ -z "$(find "$ROOT/run" -name '.corvane-tools-install.notice.*')" ]
		# Every step named where one is left to do: import, reboot, confirm
		# (a signing that failed leaves no key to import).
		if [[ "$output" == *"Note: Secure Boot is on"* && "$output" != *"waits"* && "$output" != *"signing the kernel module"* ]]; then
			[[ "$output" == *"mokutil --import"* && "$output" == *"reboot"* && "$output" == *"Enroll MOK"* ]]
		fi
		# Asked, never told: no key enrolled, nothing of the boot changed.
		[ "$(grep '^mokutil' "$CALLS" | grep -cv -e '^mokutil --sb-state$' -e '^mokutil --test-key ')" -eq 0 ]
	done
}

@test "the installer's notice: --remove takes an earlier one away; one that cannot go fails the run before it changes anything" {
	local notice=$ROOT/run/corvane-tools-install.notice
	mkdir -p "$ROOT/run"
	inst --install
	[ "$status" -eq 0 ]
	printf 'secure-boot=unsigned\n' >"$notice"
	installed_copy --remove
	[ "$status" -eq 0 ]
	[ ! -e "$notice" ]

	mkdir -p "$notice/x"
	local before
	before=$(tree "$ROOT")
	inst --install
	[ "$status" -eq 1 ]
	[[ "$output" == *"cannot remove the notice of an earlier run, $notice"* ]]
	[ "$(tree "$ROOT")" = "$before" ]
}

@test "the same version installed again, DKMS's build failing: the rollback registers and installs the earlier build again" {
	with_dkms
	inst_env "$PKG/install" --install
	[ "$status" -eq 0 ]
	local registered files
	registered=$(dkms_status)
	[[ "$registered" == *": installed"* ]]
	files=$(cd "$ROOT" && find . ! -path './var/lib/dkms/*' -printf '%y %m %p\n' | LC_ALL=C sort)
	# DKMS's next build fails, once.
	cat >"$BIN/make-real" <<-STUB
		#!/bin/sh
		rm -f "$W/make-fails"
		case "\$*" in *var/lib/dkms*)
			[ -e "$W/failed" ] || touch "$W/failed" "$W/make-fails" ;;
		esac
		exec "$BIN/make-stub" "\$@"
	STUB
	mv "$BIN/make" "$BIN/make-stub" && mv "$BIN/make-real" "$BIN/make" && chmod 755 "$BIN/make"
	inst_env "$PKG/install" --install
	[ "$status" -eq 1 ]
	[[ "$output" == *"+ dkms remove corvane_tools/1.0.0 --all"* ]]
	[ "$(tail -n 1 <<<"$output")" = "install: rolled back: the system is as it was before this run" ]
	# The registration again: dkms install builds (one build, no separate
	# one whose failure would go unseen), its output in the run's.
	local again
	again=$(tac "$CALLS" | sed '/^dkms remove /q' | tac | grep '^dkms ' | grep -v '^dkms status')
	echo "$again"
	[ "$(sed 's/ --dkmstree.*//' <<<"$again")" = "dkms remove corvane_tools/1.0.0 --all
dkms add -m corvane_tools -v 1.0.0
dkms install -m corvane_tools -v 1.0.0 -k $RELEASE --force" ]
	[[ "$output" == *"+ dkms install -m corvane_tools -v 1.0.0 -k $RELEASE --force"*"Building module:"* ]]
	[ "$(dkms_status)" = "$registered" ]
	[ "$(cd "$ROOT" && find . ! -path './var/lib/dkms/*' -printf '%y %m %p\n' | LC_ALL=C sort)" = "$files" ]
}

# watch_signals TOOL...: each stub in $BIN first writes "TOOL ARG1: MASK",
# the signals it ignores as /proc shows them (SigIgn, in hex), to
# $W/sigign, then runs as before.
watch_signals() {
	local t
	for t; do
		mv "$BIN/$t" "$BIN/$t.stub"
		cat >"$BIN/$t" <<-STUB
			#!/bin/sh
			echo "$t \$1: \$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/\$\$/status)" >>"$W/sigign"
			exec "$BIN/$t.stub" "\$@"
		STUB
		chmod 755 "$BIN/$t"
	done
}

# Each case: name | set-up | what starts the script (before "env -i").
# The script ignores SIGPIPE from the journal's start (and SIGHUP and
# SIGINT, which the commands it runs there ignore too); the programs it
# starts get SIGPIPE's default action back, as dkms's "<(echo)" check and
# kbuild's pipes expect. An env without --default-signal (coreutils before
# 8.31, busybox) leaves the subshell's reset, which undoes the script's own.
@test "the programs the script runs have SIGPIPE's default action, in the transaction too; dkms writes no Broken pipe" {
	# busybox's own env, which refuses --default-signal.
	local no_dfl_env='ln -s /bin/busybox $BIN/env'
	local cases=(
		"with dkms|with_dkms; watch_signals dkms depmod|"
		"without dkms|watch_signals make depmod|"
		"with dkms, started with SIGPIPE ignored|with_dkms; watch_signals dkms depmod|$ENV_BIN --ignore-signal=PIPE"
		"without dkms, started with SIGPIPE ignored|watch_signals make depmod|$ENV_BIN --ignore-signal=PIPE"
		"with dkms, an env without --default-signal|with_dkms; watch_signals dkms depmod; $no_dfl_env|"
	)
	local c what how start line mask
	for c in "${cases[@]}"; do
		IFS='|' read -r what how start <<<"$c"
		rm -rf "${W:?}"/* && world && mkdir -p "$ROOT/var/lib/dkms" "$ROOT/usr/src"
		eval "$how"
		# shellcheck disable=SC2086 # the starter's words
		run $start "$ENV_BIN" -i PATH="$BIN:/usr/bin:/bin" CVN_ROOT="$ROOT" W="$W" CALLS="$CALLS" "$PKG/install" --install
		printf '%s\n' "$output"
		echo "case: $what"
		[ "$status" -eq 0 ]
		[[ "$output" != *"Broken pipe"* ]]
		if [ "$what" != "without dkms" ] && [ "$what" != "without dkms, started with SIGPIPE ignored" ]; then
			run "$ENV_BIN" -i PATH="$BIN:/usr/bin:/bin" CVN_ROOT="$ROOT" W="$W" CALLS="$CALLS" "$ROOT/usr/lib/corvane-tools/install" --remove
			printf '%s\n' "$output"
			[ "$status" -eq 0 ]
			[[ "$output" != *"Broken pipe"* ]]
			grep -q '^dkms build: ' "$W/sigign"
			grep -q '^dkms remove: ' "$W/sigign"
		else
			grep -q '^make ' "$W/sigign"
		fi
		grep -q '^depmod ' "$W/sigign"
		while IFS= read -r line; do
			mask=0x${line##*: }
			[ $((mask & 0x1000)) -eq 0 ] || { echo "SIGPIPE ignored: $line"; false; }
		done <"$W/sigign"
		# The install's dkms calls and depmod (within the transaction) and
		# the removal's depmod ignore SIGHUP and SIGINT still.
		sed -n '/^dkms \(add\|build\|install\): /p; /^depmod -b: /p' "$W/sigign" | while IFS= read -r line; do
			mask=0x${line##*: }
			[ $((mask & 0x3)) -eq 3 ] || { echo "SIGHUP or SIGINT not ignored: $line"; false; }
		done
	done
}

@test "the commit waits for the file systems that DKMS's tree and the modules dkms installed are on, at an install and an upgrade" {
	with_dkms
	# sync, recording for each "sync -f PATH..." (a syncfs of each PATH's
	# file system, as coreutils' sync does) the devices of the PATHs, then
	# the real one.
	cat >"$BIN/sync" <<-STUB
		#!/bin/sh
		if [ "\$1" = -f ]; then
			shift
			[ "\$1" != -- ] || shift
			echo "\$(stat -c %d -- "\$@" | tr '\n' ' ')" >>"$W/syncfs"
			exec /bin/sync -f -- "\$@"
		fi
		exec /bin/sync "\$@"
	STUB
	chmod 755 "$BIN/sync"
	make_package "$W/pkg2" 2.0.0
	# /var and /lib/modules file systems of their own (tmpfs, in a private
	# mount namespace); the commit's barrier is the last syncfs of a run.
	export W ROOT PKG BIN ENV_BIN CALLS RELEASE
	unshare -m --propagation private bash -ec '
		for d in var lib/modules; do
			cp -a "$ROOT/$d" "$W/keep"
			mount -t tmpfs -o size=4m,mode=755 tmpfs "$ROOT/$d"
			cp -a "$W/keep/." "$ROOT/$d/"
			rm -rf "$W/keep"
		done
		for p in "$PKG" "$W/pkg2"; do
			: >"$W/syncfs"
			"$ENV_BIN" -i PATH="$BIN:/usr/bin:/bin" CVN_ROOT="$ROOT" W="$W" CALLS="$CALLS" "$p/install" --install
			[ -f "$ROOT/lib/modules/$RELEASE/updates/dkms/corvane_tools.ko" ]
			last=$(tail -n 1 "$W/syncfs")
			echo "# the commit syncs the devices: $last"
			for d in "$ROOT/var/lib/dkms" "$ROOT/lib/modules/$RELEASE" "$ROOT/usr/lib"; do
				case " $last" in *" $(stat -c %d "$d") "*) ;; *) echo "not synced: $d"; exit 1 ;; esac
			done
		done
		# (The upgrade went through DKMS as well: 1.0.0 is gone from its tree.)
		[ ! -e "$ROOT/var/lib/dkms/corvane_tools/1.0.0" ]'
}
