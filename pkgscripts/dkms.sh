#!/bin/sh
# dkms.sh - a part of the install script, which sources it from installer/
# beside itself: functions only (run on its own, it does nothing).
#
# DKMS: with dkms on the guest a module that has a dkms.conf is registered,
# built (there alone: one build a kernel) and installed through it for the
# running kernel and for every kernel the installed copy's module was there
# for (dkms_register), and an earlier version's registration is taken out,
# journaled with its kernels so that a rollback registers it again
# (dkms_unregister, dkms_reregister). Within the transaction dkms leaves
# depmod to the script, which runs it once a kernel at the end (depmod_all),
# where the installed dkms takes --no-depmod. With CVN_ROOT, dkms is told
# the trees under it. docs/package.md, "Kernel updates: DKMS", has the
# contract.
# shellcheck disable=SC2034,SC2154 # variables shared with the driver and the other parts

have_dkms() {
	command -v dkms >/dev/null 2>&1
}

# dkms_run ARGS...: dkms, with its trees under the root when there is one,
# and SIGPIPE's default action (dfl_pipe_exec: called in a subshell of its
# own, a command substitution, which dkms replaces).
dkms_run() {
	if [ -n "$root" ]; then
		dfl_pipe_exec dkms "$@" --dkmstree "$root/var/lib/dkms" --sourcetree "$root/usr/src" \
			--installtree "$root/lib/modules" --no-depmod
	else
		dfl_pipe_exec dkms "$@"
	fi
}

# dkms_cmd ARGS...: dkms_run, said first; its output, taken in, comes after
# it (in dkms_out too), so that a reader of this script's output that goes
# away cannot end it (dfl_pipe).
dkms_cmd() {
	say "+ dkms $*"
	dkms_out=$(dkms_run "$@" 2>&1)
	_dk_st=$?
	[ -z "$dkms_out" ] || printf '%s\n' "$dkms_out" 2>/dev/null
	return "$_dk_st"
}

# dkms_depmod: nodepmod set to the option that keeps dkms from running
# depmod at an install or a removal, when the installed dkms takes it (its
# program names --no-depmod, as in its usage), else to nothing: that dkms
# runs depmod itself. Under CVN_ROOT dkms_run gives it always.
dkms_depmod() {
	[ -z "${nodepmod_known:-}" ] || return 0
	nodepmod_known=1 nodepmod=""
	[ -z "$root" ] || return 0
	if _dk=$(command -v dkms) && grep -qs -e '--no-depmod' -- "$_dk"; then
		nodepmod=--no-depmod
	else
		say "dkms takes no --no-depmod: it runs depmod for each kernel it installs to"
	fi
}

# dkms_indexed RELEASE: that kernel's modules changed through dkms, noted
# for depmod_all (dkms_depmod first); as indexed already when dkms ran
# depmod itself.
dkms_indexed() {
	if [ -n "$root" ] || [ -n "$nodepmod" ]; then
		printf '%s\n' "$1"
	else
		printf '= %s\n' "$1"
	fi >>"$releases" || die "cannot write $releases"
}

# dkms_registered NAME VERSION: true when DKMS knows that module version.
dkms_registered() {
	have_dkms || return 1
	[ -n "$(dkms_status "$1" "$2")" ]
}

# dkms_status NAME [VERSION]: "dkms status" of one module (version),
# quietly; called in a subshell of its own (a command substitution or a
# pipeline's part), which dkms replaces (dfl_pipe_exec).
dkms_status() {
	if [ -n "$root" ]; then
		dfl_pipe_exec dkms status -m "$1" ${2:+-v "$2"} --dkmstree "$root/var/lib/dkms" \
			--sourcetree "$root/usr/src" --installtree "$root/lib/modules" 2>/dev/null
	else
		dfl_pipe_exec dkms status -m "$1" ${2:+-v "$2"} 2>/dev/null
	fi
}

# dkms_kernels NAME VERSION: the kernels that module version is installed
# for. dkms 3 writes "name/version, kernel, arch: installed", dkms 2
# "name, version, kernel, arch: installed".
dkms_kernels() {
	dkms_status "$1" "$2" | awk -F', ' -v m="$1" -v v="$2" '
		/: installed/ {
			if ($1 == m "/" v) k = $2; else if ($1 == m && $2 == v) k = $3; else next
			print k
		}'
}

# dkms_versions NAME: the versions of that module DKMS knows.
dkms_versions() {
	dkms_status "$1" | awk -F'[,:]' -v m="$1" '
		{ split($1, p, "/"); if (p[1] == m && p[2] != "") v = p[2]; else if ($1 == m) { v = $2; sub(/^ /, "", v) } else next
		  if (!seen[v]++) print v }'
}

# dkms_unregister NAME VERSION: takes that version out of DKMS, for every
# kernel, before its sources go; within a transaction journaled with the
# kernels it was installed for, so that a rollback can register it again,
# and those kernels left to depmod_all.
dkms_unregister() {
	if ! have_dkms; then
		say "dkms is not installed any more: DKMS's registration of $1/$2 stays;" \
			"remove it with \"dkms remove $1/$2 --all\" once dkms is back"
		return 0
	fi
	dkms_registered "$1" "$2" || return 0
	if [ "$txn" != open ]; then
		dkms_cmd remove "$1/$2" --all || die "dkms could not remove $1/$2"
		return 0
	fi
	_uk=$(dkms_kernels "$1" "$2" | tr '\n' ' ')
	journal "u $1/$2 $_uk" || die "cannot write the journal /$LIBREL/journal"
	dkms_depmod
	# What dkms removes is on disk before the commit is (commit's barrier).
	touch_dir "$root/var/lib/dkms"
	for _k in $_uk; do touch_dir "$root/lib/modules/$_k"; done
	# shellcheck disable=SC2086 # the option, or nothing
	dkms_cmd remove "$1/$2" --all $nodepmod || die "dkms could not remove $1/$2"
	for _k in $_uk; do dkms_indexed "$_k"; done
}

# dkms_reregister NAME VERSION KERNELS: what dkms_unregister took out, back:
# added from its sources, built and installed for those kernels (dkms
# install builds: one build a kernel, its output in the log, DKMS's
# make.log too when it fails). A kernel whose build tree is not root's
# alone gets nothing built, and the registration is then not whole again.
# The rollback runs depmod for the running kernel; where dkms is kept from
# running it (nodepmod), the other kernels are indexed here.
dkms_reregister() {
	have_dkms || return 1
	dkms_registered "$1" "$2" || dkms_cmd add -m "$1" -v "$2" || return 1
	dkms_depmod
	_rr=0
	for _k in $3; do
		if ! sound_tree "$root/lib/modules/$_k/build"; then
			say "not building $1/$2 again for Linux $_k: its build tree $root/lib/modules/$_k/build" \
				"is not root's alone ($tree_why); $(tree_advice "$_k")"
			_rr=1
			continue
		fi
		# shellcheck disable=SC2086 # the option, or nothing
		if ! dkms_cmd install -m "$1" -v "$2" -k "$_k" --force $nodepmod; then
			_log=$root/var/lib/dkms/$1/$2/build/make.log
			[ ! -f "$_log" ] || cat -- "$_log" 2>/dev/null
			return 1
		fi
		if [ "$_k" != "$release" ] && { [ -n "$root" ] || [ -n "$nodepmod" ]; }; then
			depmod_for "$_k" || _rr=1
		fi
	done
	return "$_rr"
}

# old_registrations: the "name version" of every DKMS registration the
# installed copy's manifest lists.
old_registrations() {
	[ -f "$old_manifest" ] || return 0
	while read -r t m s p; do
		[ "$t" = r ] && safe_rel "$p" && printf '%s %s\n' "${p%%/*}" "${p#*/}"
	done <"$old_manifest"
}

# dkms_register NAME: the module's sources under /usr/src/NAME-$version,
# registered with DKMS, built and installed for the running kernel, and for
# every other kernel that the installed copy's module was there for.
dkms_register() {
	_name=$1
	_src=usr/src/$_name-$version
	# The kernels: the running one, then those of the installed copy.
	printf '%s\n' "$release" >"$scratch/kernels" || die "cannot write $scratch/kernels"
	old_registrations | while read -r _n _v; do
		[ "$_n" != "$_name" ] || dkms_kernels "$_n" "$_v"
	done >>"$scratch/kernels" || die "cannot write $scratch/kernels"
	if [ -f "$MANIFEST" ]; then
		awk -v n="$_name" '$1 == "m" && $4 ~ ("^lib/modules/[^/]+/extra/" n "\\.ko$") {
			split($4, p, "/"); print p[3] }' "$MANIFEST" >>"$scratch/kernels" ||
			die "cannot write $scratch/kernels"
	fi
	awk '!seen[$0]++' "$scratch/kernels" >"$scratch/kernels.u" || die "cannot write $scratch/kernels.u"
	# The same version registered (the package installed again): taken out,
	# so that DKMS builds these sources afresh.
	dkms_unregister "$_name" "$version"
	sorted_files "$pkg/modules/$_name" "$scratch/src" ||
		die "cannot list the sources of $_name"
	# The sources placed as one batch (journal.sh's batch_place), recorded
	# with one sha256sum.
	batch_start
	while IFS= read -r _rel; do
		safe_rel "$_rel" || die "the module $_name's file '$_rel' has a name that cannot be installed"
		_from=$pkg/modules/$_name/$_rel
		if [ "$_rel" = dkms.conf ]; then
			sed "s/@VERSION@/$version/g" "$_from" >"$scratch/dkms.conf" || die "cannot write $scratch/dkms.conf"
			_from=$scratch/dkms.conf
		fi
		batch_add "$_from" "$_src/$_rel" 644 f
	done <"$scratch/src"
	[ "$_bn" = 0 ] || batch_place || die "cannot write /$batch_failed"
	batch_record
	journal "k $_name/$version" || die "cannot write the journal /$LIBREL/journal"
	# DKMS's tree (often a /var of its own) and the modules it installs
	# are on disk before the commit is, with the manifest's "r" line that
	# names the registration (commit's barrier).
	touch_dir "$root/var/lib/dkms"
	dkms_cmd add -m "$_name" -v "$version" || die "dkms could not add the module $_name $version"
	printf 'r - - %s/%s\n' "$_name" "$version" >>"$new_manifest" || die "cannot write $new_manifest"

	dkms_depmod
	while IFS= read -r _k; do
		# The directly built module of an earlier install goes first: other
		# distributions' DKMS would keep it as the kernel's "original" and
		# put it back on removal.
		_direct=lib/modules/$_k/extra/$_name.ko
		if [ -f "$root/$_direct" ] && grep -q "^m [^ ]* [^ ]* $_direct\$" "$MANIFEST" 2>/dev/null; then
			take_out "$_direct" || die "cannot remove /$_direct"
			printf '%s\n' "$_k" >>"$releases" || die "cannot write $releases"
		fi
		if ! sound_tree "$root/lib/modules/$_k/build"; then
			[ "$_k" != "$release" ] ||
				die "not building the kernel module $_name through DKMS in the build tree of Linux $_k," \
					"$root/lib/modules/$_k/build, which is not root's alone ($tree_why); $(tree_advice "$_k")"
			printf '%s\n' "$_k" >>"$releases" || die "cannot write $releases"
			notice "DKMS does not build the kernel module $_name for Linux $_k, which had the module" \
				"before: its build tree $root/lib/modules/$_k/build is not root's alone ($tree_why)," \
				"so that kernel has the module no longer; $(tree_advice "$_k"), and run this installer again."
			continue
		fi
		# The one build for this kernel; the install copies what it built.
		touch_dir "$root/lib/modules/$_k"
		_failed="building the kernel module $_name for Linux $_k failed (the compiler's output is above)"
		if dkms_cmd build -m "$_name" -v "$version" -k "$_k"; then
			_failed="installing the kernel module $_name for Linux $_k through DKMS failed (its output is above)"
			_built=$dkms_out
			# shellcheck disable=SC2086 # the option, or nothing
			if dkms_cmd install -m "$_name" -v "$version" -k "$_k" --force $nodepmod; then
				dkms_indexed "$_k"
				say "installed the kernel module $_name for Linux $_k through DKMS"
				if [ "$_k" = "$release" ]; then
					_cert=""
					while IFS= read -r _l; do
						case $_l in "Public certificate (MOK): "*) _cert=${_l#*: } ;; esac
					done <<-EOF
						$_built
					EOF
					printf '%s\n' "$_cert" >"$scratch/dkms.cert" || die "cannot write $scratch/dkms.cert"
				fi
				continue
			fi
		else
			# The compiler's output, which DKMS keeps in its make.log.
			_log=$root/var/lib/dkms/$_name/$version/build/make.log
			[ ! -f "$_log" ] || cat -- "$_log" 2>/dev/null
		fi
		[ "$_k" != "$release" ] || die "$_failed"
		printf '%s\n' "$_k" >>"$releases" || die "cannot write $releases"
		notice "DKMS could not build the kernel module $_name for Linux $_k, which had the" \
			"module before (its output is above): that kernel has it no longer."
	done <"$scratch/kernels.u"
}
