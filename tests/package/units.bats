#!/usr/bin/env bats
# The package's systemd units and the running systemd: a run that changes
# them (installs, upgrades to different ones, removes them) has systemd read
# them again, where systemd runs; elsewhere (a chroot, another init) it asks
# nothing of systemctl. systemctl is a stub that records its calls, as the
# real one would be called (its status from $W/systemctl-status).

load helpers

UNIT=usr/lib/systemd/system/corvane-tools-module.service

setup() {
	world
	cat >"$BIN/systemctl" <<-STUB
		#!/bin/sh
		echo "systemctl \$*" >>"$CALLS"
		sed -n 's/^SigIgn:[[:space:]]*//p' /proc/\$\$/status >"$W/systemctl-sigign"
		cat "$ROOT/$UNIT" >"$W/unit-at-reload" 2>/dev/null || echo none >"$W/unit-at-reload"
		[ ! -e "$W/systemctl-status" ] || { echo "Failed to reload daemon: Access denied" >&2; exit "\$(cat "$W/systemctl-status")"; }
	STUB
	chmod 755 "$BIN/systemctl"
}

# newer_package [UNIT-CHANGED]: PKG becomes a package of version 1.0.1, its
# boot unit changed when asked.
newer_package() {
	PKG=$W/pkg-newer
	make_package "$PKG" 1.0.1
	[ -z "${1:-}" ] || printf '# changed in 1.0.1\n' >>"$PKG/payload/$UNIT"
}

# Each case: what | systemd runs (yes/no) | the steps after a first install
# ("" none: the first install is the run) | daemon-reloads of the last run |
# what its output says ("" nothing of systemd) | systemctl's status.
@test "daemon-reload: once after a run that changed the units where systemd runs; never where it does not, nor when they stayed" {
	local cases=(
		"first install|yes||1|systemd reloaded the changed units|"
		"upgrade, unit changed|yes|newer_package changed; inst --install|1|systemd reloaded the changed units|"
		"upgrade, units the same|yes|newer_package; inst --install|0||"
		"reinstall|yes|inst --install|0||"
		"removal|yes|installed_copy --remove|1|systemd reloaded the changed units|"
		"upgrade, unit changed, no systemd|no|newer_package changed; inst --install|0||"
		"first install, no systemd|no||0||"
		"removal, no systemd|no|installed_copy --remove|0||"
		"upgrade, reload fails|yes|newer_package changed; echo 1 >\$W/systemctl-status; inst --install|1|systemctl daemon-reload failed (status 1): the changed units take effect at the next boot|"
	)
	local c what running steps reloads said
	for c in "${cases[@]}"; do
		IFS='|' read -r what running steps reloads said <<<"$c"
		echo "case: $what"
		rm -rf "${W:?}"/* && world && setup
		[ "$running" = no ] || mkdir -p "$ROOT/run/systemd/system"
		inst --install
		[ "$status" -eq 0 ]
		if [ -n "$steps" ]; then
			: >"$CALLS"
			eval "$steps"
			[ "$status" -eq 0 ]
		fi
		[ "$(grep -c '^systemctl' "$CALLS")" -eq "$reloads" ]
		[ "$reloads" -eq 0 ] || [ "$(grep '^systemctl' "$CALLS")" = "systemctl daemon-reload" ]
		if [ -n "$said" ]; then
			[[ "$output" == *"install: $said"* ]]
		else
			[[ "$output" != *systemd* && "$output" != *systemctl* ]]
		fi
		# systemd is told once the units are as the run leaves them, and
		# systemctl starts with SIGPIPE's default action (dfl_pipe).
		if [ "$reloads" -eq 1 ]; then
			[ $((0x$(cat "$W/systemctl-sigign") & 0x1000)) -eq 0 ]
			if [ -f "$ROOT/$UNIT" ]; then cmp "$W/unit-at-reload" "$ROOT/$UNIT"; else [ "$(cat "$W/unit-at-reload")" = none ]; fi
		fi
	done
}
