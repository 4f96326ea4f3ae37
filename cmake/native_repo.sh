#!/bin/sh
# native_repo.sh - a signed apt repository and a signed dnf repository of
# the tools' .deb and .rpm packages.
#
#   native_repo.sh [--key FPR] [--gnupghome DIR] [--url URL] REPO PACKAGE...
#
# REPO gets:
#   apt/             the apt repository: pool/main/*.deb, dists/stable with
#                    Release, InRelease and Release.gpg (apt-ftparchive)
#   rpm/             the dnf repository: the signed .rpm files and repodata/
#                    (createrepo_c), repomd.xml signed as repomd.xml.asc
#   corvane-tools-archive-keyring.gpg   the public key, for apt's signed-by=
#   RPM-GPG-KEY-corvane-tools           the same key armoured, for dnf's gpgkey=
#   corvane-tools.sources, corvane-tools.repo   a guest's apt source and dnf
#                    repository file for the repositories at URL (default
#                    file://REPO: a disc or a copy mounted there)
#
# The signing key: with --key, that key of the keyring in GNUPGHOME (or
# --gnupghome DIR); without it, the first key of "Corvane Tools repository"
# in --gnupghome DIR, made there when it has none (DIR made 0700), or a key
# made for this run alone in a GNUPGHOME of its own (0700) that is removed
# at the end. A key made in --gnupghome DIR has no passphrase, so that
# later runs sign unattended (as CI's do): DIR alone guards it, and must be
# the caller's, mode 0700, and neither inside REPO nor holding it (REPO is
# what gets published). The private key never leaves its GNUPGHOME; only
# the public key is exported; the gpg-agent started for a GNUPGHOME given
# or made is ended with the run. docs/package.md, "The signed repositories".
set -eu
LC_ALL=C
export LC_ALL
UID_NAME="Corvane Tools repository <tools@corvane.example>"

die() {
	echo "native_repo: $*" >&2
	exit 1
}
say() { echo "native_repo: $*"; }

key="" home="" url=""
while [ $# -gt 0 ]; do
	case $1 in
	--key) key=${2:?--key takes a key fingerprint} && shift 2 ;;
	--gnupghome) home=${2:?--gnupghome takes a directory} && shift 2 ;;
	--url) url=${2:?--url takes the repositories\' URL} && shift 2 ;;
	--) shift && break ;;
	-*) die "unknown option $1" ;;
	*) break ;;
	esac
done
[ $# -ge 2 ] || die "usage: $0 [--key FPR] [--gnupghome DIR] [--url URL] REPO PACKAGE..."
repo=$1
shift
for tool in gpg apt-ftparchive createrepo_c rpmsign; do
	command -v "$tool" >/dev/null 2>&1 || die "$tool is not installed"
done
# The keyring is never published with the repository: a GNUPGHOME inside
# REPO, or REPO inside it, is refused before anything is made.
repo_real=$(realpath -m -- "$repo")
keys_real=$(realpath -m -- "${home:-${GNUPGHOME:-$HOME/.gnupg}}")
case $keys_real/ in "$repo_real"/*) die "the keyring $keys_real is inside the repository $repo_real, which is published: keep it elsewhere" ;; esac
case $repo_real/ in "$keys_real"/*) die "the repository $repo_real is inside the keyring $keys_real: make it elsewhere" ;; esac
mkdir -p "$repo"
repo=$(realpath -- "$repo")
: "${url:=file://$repo}"

# The keyring: a home given, the caller's (for --key alone), or one made
# for this run and removed with its agent at the end. A home given keeps
# its keys, not the agent this run started for it (the caller's own
# keyring keeps the caller's agent).
made_home=""
cleanup() {
	if [ -n "$made_home" ]; then
		gpgconf --homedir "$made_home" --kill all 2>/dev/null || :
		rm -rf -- "$made_home"
	elif [ -n "$home" ] && [ -d "$home" ]; then
		gpgconf --homedir "$home" --kill gpg-agent 2>/dev/null || :
	fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if [ -n "$home" ]; then
	if [ ! -d "$home" ]; then
		(umask 077 && mkdir -p -- "$home") || die "cannot make $home"
	fi
	home=$(realpath -- "$home")
elif [ -z "$key" ]; then
	made_home=$(mktemp -d "${TMPDIR:-/tmp}/cvn-repo-key.XXXXXX")
	home=$made_home
fi
GNUPGHOME=${home:-${GNUPGHOME:-$HOME/.gnupg}}
export GNUPGHOME
if [ -n "$home" ]; then
	_owner=$(stat -c %u -- "$home") || die "cannot examine $home"
	_mode=$(stat -c %a -- "$home") || die "cannot examine $home"
	if [ "$_owner" != "$(id -u)" ] || [ "$_mode" != 700 ]; then
		die "$home must be yours alone, mode 0700 (it is the user $_owner's, mode $_mode)"
	fi
fi
gpg_q() { gpg --batch --quiet --no-tty "$@"; }

if [ -z "$key" ]; then
	key=$(gpg_q --with-colons --list-secret-keys "$UID_NAME" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')
	if [ -z "$key" ]; then
		gpg_q --pinentry-mode loopback --passphrase '' \
			--quick-generate-key "$UID_NAME" rsa3072 sign 3y 2>/dev/null ||
			die "gpg could not make the signing key"
		key=$(gpg_q --with-colons --list-secret-keys "$UID_NAME" | awk -F: '$1 == "fpr" { print $10; exit }')
		[ -n "$key" ] || die "gpg made no key"
		say "made the signing key $key${made_home:+ (for this run only)}"
	fi
fi
gpg_q --with-colons --list-secret-keys "$key" >/dev/null 2>&1 ||
	die "no secret key $key in $GNUPGHOME"

rm -rf -- "$repo/apt" "$repo/rpm"
mkdir -p "$repo/apt/pool/main" "$repo/rpm"
for p in "$@"; do
	case $p in
	*.deb) cp -- "$p" "$repo/apt/pool/main/" ;;
	*.rpm) cp -- "$p" "$repo/rpm/" ;;
	*) die "$p is neither a .deb nor an .rpm" ;;
	esac
done

# The public key, binary for signed-by= and armoured for rpm and dnf.
gpg_q --export "$key" >"$repo/corvane-tools-archive-keyring.gpg"
gpg_q --armor --export "$key" >"$repo/RPM-GPG-KEY-corvane-tools"
[ -s "$repo/corvane-tools-archive-keyring.gpg" ] || die "cannot export the public key $key"

# ---- apt --------------------------------------------------------------------
arches=""
for p in "$repo"/apt/pool/main/*.deb; do
	[ -f "$p" ] || continue
	a=$(dpkg-deb -f "$p" Architecture)
	case " $arches " in *" $a "*) ;; *) arches="$arches${arches:+ }$a" ;; esac
done
dists=$repo/apt/dists/stable
if [ -n "$arches" ]; then
	for a in $arches; do
		mkdir -p "$dists/main/binary-$a"
		(cd "$repo/apt" && apt-ftparchive --arch "$a" packages pool/main) >"$dists/main/binary-$a/Packages"
		gzip -9nk "$dists/main/binary-$a/Packages"
	done
	apt-ftparchive -o APT::FTPArchive::Release::Origin=Corvane \
		-o APT::FTPArchive::Release::Label="Corvane Tools" \
		-o APT::FTPArchive::Release::Suite=stable -o APT::FTPArchive::Release::Codename=stable \
		-o APT::FTPArchive::Release::Architectures="$arches" \
		-o APT::FTPArchive::Release::Components=main \
		release "$dists" >"$repo/apt/Release.tmp"
	mv -- "$repo/apt/Release.tmp" "$dists/Release"
	gpg_q -u "$key" --digest-algo SHA512 --clearsign -o "$dists/InRelease" "$dists/Release"
	gpg_q -u "$key" --digest-algo SHA512 -abs -o "$dists/Release.gpg" "$dists/Release"
fi

# ---- dnf --------------------------------------------------------------------
rpms=""
for p in "$repo"/rpm/*.rpm; do
	[ -f "$p" ] || continue
	rpms=1
	rpmsign --addsign --define "__gpg $(command -v gpg)" --define "_gpg_name $key" --define "_gpg_path $GNUPGHOME" \
		--define '_gpg_digest_algo sha512' "$p" >/dev/null 2>&1 || die "rpmsign could not sign $p"
	rpm -qp --qf '%{RSAHEADER:pgpsig}' "$p" 2>/dev/null | grep -q 'Key ID' || die "rpmsign left $p unsigned"
done
if [ -n "$rpms" ]; then
	createrepo_c --quiet "$repo/rpm" >/dev/null
	gpg_q -u "$key" --digest-algo SHA512 --armor --detach-sign -o "$repo/rpm/repodata/repomd.xml.asc" \
		"$repo/rpm/repodata/repomd.xml"
fi

# ---- What a guest adds ------------------------------------------------------
cat >"$repo/corvane-tools.sources" <<EOF
Types: deb
URIs: $url/apt
Suites: stable
Components: main
Signed-By: /usr/share/keyrings/corvane-tools-archive-keyring.gpg
EOF
cat >"$repo/corvane-tools.repo" <<EOF
[corvane-tools]
name=Corvane Tools
baseurl=$url/rpm
enabled=1
gpgcheck=1
repo_gpgcheck=1
gpgkey=$url/RPM-GPG-KEY-corvane-tools
EOF
say "the apt repository is $repo/apt, the dnf repository $repo/rpm, both signed with $key"
