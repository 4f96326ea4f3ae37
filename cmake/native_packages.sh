#!/bin/sh
# native_packages.sh - the .deb and the .rpm of a tools package tarball.
#
#   native_packages.sh TARBALL
#       writes, beside TARBALL (corvane-tools-<version>-linux-<arch>.tar.gz),
#       corvane-tools_<version>_<debarch>.deb (dpkg-deb) and
#       corvane-tools-<version>-1.<arch>.rpm (rpmbuild), both from the
#       tarball's own files, and prints their paths, a line each
#   native_packages.sh --script deb|rpm NAME
#       prints one maintainer script (deb: preinst, postinst, prerm, postrm;
#       rpm: pre, post, preun, postun, posttrans) as the packages carry it,
#       the version and modules left as @VERSION@ and @MODULES@
#
# What each package holds: the tarball's payload under / (its settings a
# conffile), the installer's files as an installed copy has them under
# /usr/lib/corvane-tools (the program, its scripts and catalogues, VERSION,
# LICENSE), a note there that names the package manager and, in the
# install script's place, a script that names the manager's command
# rather than upgrade or remove, and each module's sources with its
# dkms.conf under /usr/src/<name>-<version>. docs/package.md, "The .deb and the .rpm".
set -eu
LC_ALL=C
export LC_ALL
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd -P)
src=$here/../pkgscripts

die() {
	echo "native_packages: $*" >&2
	exit 1
}

# script KIND NAME [VERSION MODULES]: the maintainer script assembled.
script() {
	_kind=$1 _name=$2 _version=${3:-@VERSION@} _modules=${4:-@MODULES@}
	[ -f "$src/native/$_kind/$_name" ] || die "no $_kind script $_name"
	case $_kind in
	deb) _manager=dpkg _remove="apt remove corvane-tools" ;;
	rpm) _manager=rpm _remove="dnf remove corvane-tools" ;;
	esac
	# (Each script calls only some of the functions and names.)
	printf '#!/bin/sh\n# shellcheck disable=SC2034,SC2317\nset -e\n'
	# The install script's own checks, taken from its parts: of a directory
	# and of a file that only root can change, and of a kernel build tree
	# that root may build in (build_tree.sh's walk, functions only, under
	# sound_tree and tree_advice).
	awk '/^# dir_finding DIR:/,/^}/' "$src/lists.sh"
	awk '/^# list_finding PATH:/,/^}/' "$src/lists.sh"
	sed -n '/^# tree_findings DIR:/,$p' "$src/build_tree.sh"
	awk '/^# sound_tree DIR:/,/^}/' "$src/modules.sh"
	awk '/^# tree_advice RELEASE:/,/^}/' "$src/modules.sh"
	sed -e "s|@VERSION@|$_version|g" -e "s|@MODULES@|$_modules|g" \
		-e "s|@MANAGER@|$_manager|g" -e "s|@REMOVE_COMMAND@|$_remove|g" "$src/native/maint.sh"
	cat "$src/native/$_kind/$_name"
}

if [ "${1:-}" = --script ]; then
	[ $# -eq 3 ] || die "usage: $0 --script deb|rpm NAME"
	script "$2" "$3"
	exit 0
fi
[ $# -eq 1 ] || die "usage: $0 TARBALL | --script deb|rpm NAME"
tarball=$(realpath -- "$1")
out=${tarball%/*}
top=$(basename -- "$tarball" .tar.gz)
case $top in
corvane-tools-*-linux-x86_64) arch=x86_64 debarch=amd64 ;;
corvane-tools-*-linux-aarch64) arch=aarch64 debarch=arm64 ;;
*) die "$tarball is not named as a tools package (corvane-tools-<version>-linux-<arch>.tar.gz)" ;;
esac
for tool in dpkg-deb rpmbuild; do
	command -v "$tool" >/dev/null 2>&1 || die "$tool is not installed"
done

work=$(mktemp -d "$out/.native.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
tar -xzf "$tarball" -C "$work"
pkg=$work/$top
version=$(cat "$pkg/VERSION")
case $version in
'' | *[!0-9A-Za-z.+~]*) die "the package's version '$version' is not a version both managers take" ;;
esac
modules=""
for m in "$pkg"/modules/*/; do
	[ -f "${m}dkms.conf" ] || continue
	m=${m%/}
	modules="$modules${modules:+ }${m##*/}"
done
[ -n "$modules" ] || die "the package has no module with a dkms.conf"

# stage DIR MANAGER-NOTE: the tree both packages install, laid out in DIR.
stage() {
	_t=$1
	mkdir -p "$_t"
	cp -a "$pkg/payload/." "$_t/"
	for _m in $modules; do
		mkdir -p "$_t/usr/src/$_m-$version"
		cp -a "$pkg/modules/$_m/." "$_t/usr/src/$_m-$version/"
		sed "s/@VERSION@/$version/g" "$pkg/modules/$_m/dkms.conf" >"$_t/usr/src/$_m-$version/dkms.conf"
	done
	_lib=$_t/usr/lib/corvane-tools
	mkdir -p "$_lib"
	for _n in installer resources LICENSE VERSION; do
		[ ! -e "$pkg/$_n" ] || cp -a "$pkg/$_n" "$_lib/"
	done
	# What tells the installer and the install script that the package
	# manager installed the tools, and how to remove them; and in the
	# install script's place, which marks an installed copy, one that
	# neither upgrades nor removes them but names that command.
	printf 'manager=%s\nremove=%s\n' "$2" "$3" >"$_lib/package-manager"
	cp "$src/native/install-managed" "$_lib/install"
	mkdir -p "$_t/usr/share/man/man1"
	gzip -9n <"$src/native/corvane-tools-version.1" >"$_t/usr/share/man/man1/corvane-tools-version.1.gz"
	# Modes by kind, as the tarball's install sets them (its mode_of), not
	# as the tarball's files happen to have them: directories, the install
	# script, the installer's files and what lies directly in a bin or sbin
	# directory 0755, the rest 0644.
	find "$_t" -type d -exec chmod 0755 {} +
	find "$_t" ! -type d ! -type l -exec chmod 0644 {} +
	find "$_t" -type f \( -path "$_lib/install" -o -path "$_lib/installer/*" \
		-o -regextype posix-extended -regex '.*/s?bin/[^/]+' \) -exec chmod 0755 {} +
}

# ---- The .deb -------------------------------------------------------------
deb=$out/corvane-tools_${version}_$debarch.deb
d=$work/deb
stage "$d" dpkg "apt remove corvane-tools"
mkdir -p "$d/usr/share/doc/corvane-tools" "$d/usr/share/lintian/overrides" "$d/DEBIAN"
# The packages' dates are the tarball's (SOURCE_DATE_EPOCH where it is set).
when=${SOURCE_DATE_EPOCH:-$(stat -c %Y "$pkg/VERSION")}
date_r=$(date -R -u -d "@$when")
{
	printf 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n'
	printf 'Upstream-Name: corvane-tools\n\nFiles: *\nCopyright: %s Corvane\nLicense: proprietary\n' "$(date -u -d "@$when" +%Y)"
	sed -e 's/^$/./' -e 's/^/ /' "$pkg/LICENSE"
} >"$d/usr/share/doc/corvane-tools/copyright"
printf 'corvane-tools (%s) stable; urgency=medium\n\n  * Corvane Tools %s.\n\n -- Corvane Tools <tools@corvane.example>  %s\n' \
	"$version" "$version" "$date_r" | gzip -9n >"$d/usr/share/doc/corvane-tools/changelog.gz"
cp "$src/native/lintian-overrides" "$d/usr/share/lintian/overrides/corvane-tools"
chmod 0644 "$d/usr/share/lintian/overrides/corvane-tools" "$d/usr/share/doc/corvane-tools/"*
for s in preinst postinst prerm postrm; do
	script deb "$s" "$version" "$modules" >"$d/DEBIAN/$s"
	chmod 0755 "$d/DEBIAN/$s"
done
echo /etc/corvane-tools/tools.conf >"$d/DEBIAN/conffiles"
(cd "$d" && find . -path ./DEBIAN -prune -o -type f -print | sed 's|^\./||' | LC_ALL=C sort |
	xargs md5sum) >"$d/DEBIAN/md5sums"
size=$(du -sk --exclude=DEBIAN "$d" | cut -f1)
case $debarch in
amd64) headers="linux-headers-amd64 | linux-headers-cloud-amd64 | linux-headers-rt-amd64 | linux-headers-generic" ;;
arm64) headers="linux-headers-arm64 | linux-headers-cloud-arm64 | linux-headers-rt-arm64 | linux-headers-generic" ;;
esac
cat >"$d/DEBIAN/control" <<EOF
Package: corvane-tools
Version: $version
Architecture: $debarch
Maintainer: Corvane Tools <tools@corvane.example>
Installed-Size: $size
Depends: dkms
Recommends: $headers
Section: kernel
Priority: optional
Description: guest tools for Corvane virtual machines
 The Corvane Tools kernel module, built by DKMS for every installed
 kernel and loaded at boot, the corvane-tools-version command, and the
 tools' text-mode installer with its settings.
EOF
chmod 0644 "$d/DEBIAN/control" "$d/DEBIAN/conffiles" "$d/DEBIAN/md5sums"
dpkg-deb --root-owner-group -Zxz --build "$d" "$deb" >/dev/null

# ---- The .rpm -------------------------------------------------------------
r=$work/rpm
stage "$r/tree" rpm "dnf remove corvane-tools"
mkdir -p "$r/scripts"
# rpmbuild expands macros in a scriptlet's file (%% becomes %, as in the
# shell's ${x%%pattern}): every percent sign doubled, the scriptlet it
# installs is the script as written.
for s in pre post preun postun posttrans; do
	script rpm "$s" "$version" "$modules" | sed 's/%/%%/g' >"$r/scripts/$s"
done
{
	cat <<EOF
Name: corvane-tools
Version: $version
Release: 1
Summary: Guest tools for Corvane virtual machines
Group: System Environment/Kernel
Packager: Corvane Tools <tools@corvane.example>
License: LicenseRef-Corvane-proprietary
URL: https://corvane.example/
Requires: dkms
Recommends: kernel-devel
Requires(pre): /bin/sh coreutils
Requires(post): /bin/sh
Requires(preun): /bin/sh
Requires(postun): /bin/sh
Requires(posttrans): /bin/sh

%description
The Corvane Tools kernel module, built by DKMS for every installed
kernel and loaded at boot, the corvane-tools-version command, and the
tools' text-mode installer with its settings.

%install
cp -a $r/tree/. %{buildroot}/

%pre -f $r/scripts/pre
%post -f $r/scripts/post
%preun -f $r/scripts/preun
%postun -f $r/scripts/postun
%posttrans -f $r/scripts/posttrans

%files
%license /usr/lib/corvane-tools/LICENSE
%dir /etc/corvane-tools
%config(noreplace) /etc/corvane-tools/tools.conf
EOF
	(cd "$r/tree" && find . -mindepth 1 \( -path ./etc -o -path ./etc/corvane-tools \
		-o -path ./etc/corvane-tools/tools.conf -o -path ./usr/lib/corvane-tools/LICENSE \) \
		-prune -o \( -type d -printf '%%dir /%P\n' \) -o -printf '/%P\n') |
		grep -v -x -E '%dir /usr(/bin|/lib|/src|/share|/share/man|/share/man/man1|/lib/systemd|/lib/systemd/system)?' |
		sed 's|^\(/usr/lib/corvane-tools/resources/\([^/]*\)/LC_MESSAGES/.*\.mo\)$|%lang(\2) \1|' |
		LC_ALL=C sort
	echo
	echo '%changelog'
	printf '* %s Corvane Tools <tools@corvane.example> - %s-1\n- Corvane Tools %s.\n' \
		"$(date -u -d "@$when" '+%a %b %d %Y')" \
		"$version" "$version"
} >"$r/corvane-tools.rpmbuild"
# The tree is the tarball's, as it is: no build, no stripping, no debug
# package, no build-id links.
rpmbuild -bb --quiet --target "$arch-linux" \
	--define "_topdir $r/top" --define "_rpmdir $out" --define "_tmppath $r" \
	--define '_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm' \
	--define '__os_install_post %{nil}' --define 'debug_package %{nil}' \
	--define '_build_id_links none' --define '_binary_payload w19.zstdio' \
	"$r/corvane-tools.rpmbuild" >"$r/rpmbuild.log" 2>&1 || {
	cat "$r/rpmbuild.log" >&2
	die "rpmbuild failed"
}
rpm=$out/corvane-tools-$version-1.$arch.rpm
[ -f "$rpm" ] || die "rpmbuild wrote no $rpm"
printf '%s\n%s\n' "$deb" "$rpm"
