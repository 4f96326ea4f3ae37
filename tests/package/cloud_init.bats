#!/usr/bin/env bats
# The first-boot user-data of contrib/cloud-init, as far as they can be read
# here (cloud-init itself checks them by its schema in the first-boot VM
# road): YAML behind the "#cloud-config" line that cloud-init looks for,
# the tools disc's runcmd script sh and shellcheck clean, and the apt
# source's key where the repository's own source file says it is.

SRC=$BATS_TEST_DIRNAME/../..
EXAMPLES=$SRC/contrib/cloud-init

# yaml_field FILE EXPR: EXPR (Python, over the document d) of the user-data.
yaml_field() {
	python3 -c '
import sys, yaml
text = open(sys.argv[1]).read()
if not text.startswith("#cloud-config\n"):
    sys.exit("no #cloud-config line first")
d = yaml.safe_load(text)
print(eval(sys.argv[2]))' "$1" "$2"
}

@test "each user-data: #cloud-config first and YAML; each meta-data: YAML with an instance id" {
	for dir in tools-disc apt-repository; do
		yaml_field "$EXAMPLES/$dir/user-data" 'sorted(d)'
		run python3 -c 'import sys, yaml; print(yaml.safe_load(open(sys.argv[1]))["instance-id"])' \
			"$EXAMPLES/$dir/meta-data"
		[ "$status" -eq 0 ]
		[ -n "$output" ]
	done
}

@test "the tools disc's runcmd: one POSIX sh script under set -eu, shellcheck -s sh clean" {
	yaml_field "$EXAMPLES/tools-disc/user-data" '"\n".join(d["runcmd"])' >"$BATS_TEST_TMPDIR/runcmd"
	[ "$(sed -n 1p "$BATS_TEST_TMPDIR/runcmd")" = "set -eu" ]
	sh -n "$BATS_TEST_TMPDIR/runcmd"
	shellcheck -s sh "$BATS_TEST_TMPDIR/runcmd"
}

@test "the apt repository's source: signed-by the key file that write_files writes and the repository's .sources names" {
	key=$(yaml_field "$EXAMPLES/apt-repository/user-data" 'd["write_files"][0]["path"]')
	source=$(yaml_field "$EXAMPLES/apt-repository/user-data" \
		'd["apt"]["sources"]["corvane-tools.list"]["source"]')
	case $source in "deb [signed-by=$key] "*" stable main") ;; *) echo "$source"; false ;; esac
	grep -qx "Signed-By: $key" "$SRC/cmake/native_repo.sh"
	[ "$(yaml_field "$EXAMPLES/apt-repository/user-data" 'd["packages"]')" = "['corvane-tools']" ]
}
