#!/usr/bin/env bats
# What the install script installs is root's with the modes of its kind,
# whatever the package's; its scratch directory is one no other user can
# reach; and it builds with the kernel tree that pm.sh's check found. The
# attacker is an unprivileged user (nobody, through setpriv) of the same
# machine, in the scratch root of helpers.bash.

load helpers

setup() {
	world
}

# as_nobody CMD: the shell command CMD run as the unprivileged user.
as_nobody() {
	setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "$1"
}

@test "a package unpacked by a user under umask 000: everything installed is root's, programs 0755, the rest 0644, directories 0755" {
	chmod -R a+rwX "$PKG"
	chmod a+rwx "$PKG"/payload/etc/corvane-tools/tools.conf "$PKG"/resources/de/LC_MESSAGES/install.mo
	chown -R 65534:65534 "$PKG"
	# (But the parts the script sources, which it runs only when they are
	# root's alone: parts.bats.)
	chown 0:0 "$PKG/installer" "$PKG"/installer/*.sh
	chmod go-w "$PKG/installer" "$PKG"/installer/*.sh
	inst --install
	[ "$status" -eq 0 ]
	local lib=usr/lib/corvane-tools t m s p want
	while read -r t m s p; do
		case $t in
		d) want=755 ;;
		*) case $p in
			usr/bin/* | $lib/installer/*) want=755 ;;
			*) want=644 ;;
			esac ;;
		esac
		echo "/$p: $(stat -c '%a %u:%g' "$ROOT/$p"), manifest $m"
		[ "$(stat -c '%a %u:%g' "$ROOT/$p")" = "$want 0:0" ]
		[ "$m" = "$want" ]
	done <"$ROOT/$lib/manifest"
	local f
	for f in install manifest contents; do
		[ "$(stat -c '%a %u:%g' "$ROOT/$lib/$f")" = "$([ $f = install ] && echo 755 || echo 644) 0:0" ]
	done
	[ "$(stat -c '%a %u:%g' "$ROOT/$lib")" = "755 0:0" ]
	[ -z "$(find "$ROOT" -perm -o+w ! -type l)" ]
}

@test "the scratch directory: TMPDIR only when no other user can change it; a module changed or swapped after the build is refused" {
	# what | TMPDIR's set-up ($T is TMPDIR) | what happens after the build
	# (in make, as root: $m is its M=) | the output's telling line
	local attack='as_nobody "for d in $TMPDIR/cvn-install.*; do mv \$d \$d.x && mkdir -p \$d/corvane_tools && echo evil >\$d/corvane_tools/corvane_tools.ko; done"; true'
	# The user knows the scratch directory's name from make's arguments (ps).
	local attack2='as_nobody "mv $TMPDIR $TMPDIR.x && mkdir -p $m && echo evil >$m/corvane_tools.ko"; true'
	local cases=(
		"a TMPDIR of the user's|mkdir \$T; chown 65534 \$T|$attack|not using TMPDIR=\$T for the scratch directory"
		"a TMPDIR everyone can write|mkdir -m 777 \$T|$attack|not using TMPDIR=\$T for the scratch directory"
		"root's TMPDIR in a directory of the user's|mkdir -p \$T; chmod 700 \$T; chown 65534 \${T%/*}|$attack2|not using TMPDIR=\$T for the scratch directory"
		"a sticky TMPDIR of root's|mkdir -m 1777 \$T|$attack|installed the kernel module corvane_tools"
		"the module handed to the user|mkdir -m 1777 \$T|chown 65534 \$m/corvane_tools.ko|no longer root's alone: not installing from it"
		"the scratch directory swapped|mkdir -m 1777 \$T|mv \${m%/*} \${m%/*}.x; mkdir -p -m 700 \$m; echo evil >\$m/corvane_tools.ko|no longer root's alone: not installing from it"
	)
	local c what how after want T
	for c in "${cases[@]}"; do
		IFS='|' read -r what how after want <<<"$c"
		echo "# $what"
		rm -rf "$ROOT" "$PKG" "$W/t"
		world
		mkdir -m 755 "$W/t"
		T=$W/t/tmp
		# The user can reach it (bats' own directories are root's alone).
		local d=$W
		while [ -n "$d" ]; do
			[ "$(stat -c %A "$d" | cut -c 10)" != - ] || chmod o+x "$d"
			d=${d%/*}
		done
		eval "$how"
		# make, kbuild's stand-in, lets the attack happen after its build.
		{
			declare -f as_nobody
			echo "TMPDIR=$T"
			echo "$after"
		} >"$W/after"
		cat >"$BIN/make" <<-STUB
			#!/bin/sh
			echo "make \$*" >>"$CALLS"
			for a; do case \$a in M=*) m=\${a#M=} ;; esac; done
			printf 'module %s\n' corvane_tools >"\$m/corvane_tools.ko"
			. "$W/after"
		STUB
		run "$ENV_BIN" -i PATH="$BIN:/usr/bin:/bin" CVN_ROOT="$ROOT" TMPDIR="$T" "$PKG/install" --install
		printf '%s\n' "$output"
		if [[ "$want" == *"not installing"* ]]; then
			[ ! -e "$ROOT/lib/modules/$RELEASE/extra" ]
			[ ! -e "$ROOT/usr/lib/corvane-tools" ]
			[ "$status" -eq 1 ]
		else
			[ "$(cat "$ROOT/lib/modules/$RELEASE/extra/corvane_tools.ko")" = "module corvane_tools" ]
			[ "$status" -eq 0 ]
		fi
		[[ "$output" == *"$(eval echo "\"$want\"")"* ]]
	done
}

@test "the install builds with the kernel tree at whichever of the places pm.sh's check finds it" {
	local place dir
	for place in "lib/modules/$RELEASE/build" "usr/lib/modules/$RELEASE/build" \
		"usr/src/linux-headers-$RELEASE" "usr/src/kernels/$RELEASE"; do
		for kind in Makefile include; do
			echo "# /$place with $kind"
			rm -rf "$ROOT" "$PKG"
			world
			rm -r "$ROOT/lib/modules/$RELEASE/build"
			dir=$ROOT/$place
			mkdir -p "$dir"
			if [ "$kind" = Makefile ]; then : >"$dir/Makefile"; else mkdir "$dir/include"; fi
			run "$ENV_BIN" -i PATH="$BIN:/usr/bin:/bin" CVN_PM_ROOT="$ROOT" "$SRC/pm.sh" check_guest_tools
			[[ "$output" == *"found: kernel headers for $RELEASE ($dir)"* ]]
			inst --install
			[ "$status" -eq 0 ]
			grep -q "^make -C $dir M=" "$CALLS"
		done
	done
	# A directory without either is no build tree, to both.
	rm -rf "$ROOT" "$PKG"
	world
	rm "$ROOT/lib/modules/$RELEASE/build/Makefile"
	run "$ENV_BIN" -i PATH="$BIN:/usr/bin:/bin" CVN_PM_ROOT="$ROOT" "$SRC/pm.sh" check_guest_tools
	[[ "$output" == *"missing: kernel headers for $RELEASE"* ]]
	inst --install
	[ "$status" -eq 1 ]
	[[ "$output" == *"the build tree of the running kernel is missing"* ]]
}
