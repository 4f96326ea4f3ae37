#!/usr/bin/env bats
# The package's SELinux and disk-space scripts, run as they ship (they
# have no test seam) inside a guest root of their own: a tmpfs in a private
# mount namespace, holding the script, the real tools it calls (sh, df,
# awk, cat, dirname, with their libraries) and /proc, chrooted into. What
# the script sees is made in that root: an selinuxfs mode file, file systems
# of a given size.

PKG_SCRIPTS="$BATS_TEST_DIRNAME/../../pkgscripts"

# guest SCRIPT SIZE SETUP: runs the script in a root on a tmpfs of SIZE,
# after the shell commands SETUP (run outside, with $R the root's path).
guest() {
	local r=$BATS_TEST_TMPDIR/root
	mkdir -p "$r"
	run unshare --mount --propagation private /bin/sh -c '
		set -e
		R=$1 script=$2 size=$3 setup=$4
		mount -t tmpfs -o "size=$size" tmpfs "$R"
		mkdir -p "$R/usr/bin" "$R/proc" "$R/dev" "$R/tmp" "$R/pkg"
		for t in sh df awk cat dirname; do
			p=$(command -v "$t"); cp -L "$p" "$R/usr/bin/$t"
			ldd "$p" | sed -n "s|.*[ \t]\(/[^ ]*\) (0x.*|\1|p" | while read -r lib; do
				mkdir -p "$R${lib%/*}"; cp -L "$lib" "$R$lib"
			done
		done
		ln -s usr/bin "$R/bin"
		: >"$R/dev/null"; mount --bind /dev/null "$R/dev/null"
		mount -t proc proc "$R/proc"
		cp "$script" "$R/pkg/"
		eval "$setup"
		set +e
		exec chroot "$R" /bin/sh "/pkg/${script##*/}"' sh "$r" "$PKG_SCRIPTS/$1" "$2" "$3"
	echo "$1 ($3): status $status: $output"
}

@test "check_selinux.sh: its status and its word for each SELinux state" {
	local cases=(
		"|0|SELinux is not active"
		'mkdir -p $R/sys/fs/selinux; echo 0 >$R/sys/fs/selinux/enforce|0|SELinux is permissive'
		'mkdir -p $R/sys/fs/selinux; echo 1 >$R/sys/fs/selinux/enforce|1|SELinux is enforcing its policy'
		'mkdir -p $R/selinux; echo 1 >$R/selinux/enforce|1|SELinux is enforcing its policy'
		'mkdir -p $R/sys/fs/selinux; echo on >$R/sys/fs/selinux/enforce|3|unknown SELinux mode '"'on'"
		'mkdir -p $R/sys/fs/selinux/enforce|3|cannot read /sys/fs/selinux/enforce'
	)
	local c setup want text
	for c in "${cases[@]}"; do
		IFS='|' read -r setup want text <<<"$c"
		guest check_selinux.sh 16m "$setup"
		[ "$status" -eq "$want" ]
		[[ "$output" == *"$text"* ]]
	done
}

@test "check_disk_space.sh: room enough, one file system short, needs that add up, and what it cannot tell" {
	# /usr/lib/corvane-tools, /lib/modules and /tmp need 100 MiB each; in
	# this root, none of the first two exists, so all three count for the
	# root's file system.
	local cases=(
		'512m||0|'
		'250m||2|There is not enough space on the file system /: [0-9]+ KiB free, 307200 KiB needed\.'
		'512m|mount -t tmpfs -o size=1m tmpfs $R/tmp|2|There is not enough space on the file system /tmp: [0-9]+ KiB free, 102400 KiB needed\.'
		'512m|rm $R/usr/bin/df|1|cannot tell the free space of /'
	)
	local c size setup want text
	for c in "${cases[@]}"; do
		IFS='|' read -r size setup want text <<<"$c"
		guest check_disk_space.sh "$size" "$setup"
		[ "$status" -eq "$want" ]
		if [ -z "$text" ]; then
			[ -z "$output" ]
		else
			[[ "$output" =~ $text ]]
		fi
	done
}

@test "check_disk_space.sh on this machine's own file systems (it only reads them)" {
	run "$PKG_SCRIPTS/check_disk_space.sh"
	[ "$status" -eq 0 ] || [ "$status" -eq 2 ]
}
