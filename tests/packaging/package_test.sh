#!/usr/bin/env bash
# Builds the Debian package from a built tree, checks it as Debian's tools
# would (lintian, desktop-file-validate, appstreamcli), installs it into a
# scratch root with dpkg and tries what it installed there.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$work/out/morvane_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $(basename "$deb") among: $(ls "$work/out")"

# Errors and warnings alike fail; lintian's own notes about running as root do not.
lintian --fail-on error,warning "$deb" || fail "lintian"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libqt6core6 libqt6widgets6; do
  [[ $depends == *"$library "* || $depends == *"$library," || $depends == *"$library" ]] ||
    fail "Depends lacks $library: $depends"
done
bundled=$(dpkg-deb -c "$deb" | grep -E '\.so(\.[0-9]+)*$' || true)
[ -z "$bundled" ] || fail "bundled libraries: $bundled"
# Nothing runs at installation: the units stay disabled until enabled by hand.
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -vE '^\./?$|control$|md5sums$' || true)
[ -z "$scripts" ] || fail "maintainer scripts: $scripts"

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The libraries it depends on are those of this machine, not of the scratch root.
dpkg --root="$root" --force-depends --force-not-root --log=/dev/null -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg -i"; }

usr=$root/usr
[ "$("$usr/bin/morvane-cli" --version)" = "$version" ] || fail "morvane-cli --version"
[ -x "$usr/bin/morvane" ] || fail "no /usr/bin/morvane"

for page in morvane-cli morvane; do
  file=$usr/share/man/man1/$page.1.gz
  zcat "$file" | grep -q "^\.TH .* \"$page $version\"" || fail "$page.1 does not name version $version"
  warnings=$(man --warnings -l "$file" 2>&1 >"$work/$page.txt") || fail "man -l $page.1"
  [ -z "$warnings" ] || fail "man -l $page.1: $warnings"
  grep -q "^NAME" "$work/$page.txt" || fail "man -l $page.1 shows no NAME section"
done

desktop=$usr/share/applications/org.morvane.Morvane.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx 'Exec=morvane' "$desktop" || fail "the desktop entry does not run morvane"
[ -f "$usr/share/icons/hicolor/scalable/apps/$(sed -n 's/^Icon=//p' "$desktop").svg" ] ||
  fail "the desktop entry's icon is not installed"
metainfo=$usr/share/metainfo/org.morvane.Morvane.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"

for doc in README.md copyright changelog.gz; do
  [ -f "$usr/share/doc/morvane/$doc" ] || fail "no /usr/share/doc/morvane/$doc"
done
[ -f "$usr/share/bash-completion/completions/morvane-cli" ] || fail "no bash completion"

# systemd-analyze verify --root needs the system's own units (the targets the
# timer and service hang on) in the scratch root beside the package's.
unit_dir=$(pkg-config --variable=systemdsystemunitdir systemd)
for unit in morvane-compact.service morvane-compact.timer; do
  [ -f "$root$unit_dir/$unit" ] || fail "no $unit_dir/$unit"
done
[ ! -e "$root/etc/systemd" ] || fail "the package enables units"
find "$unit_dir" -maxdepth 1 \( -name '*.target' -o -name '*.slice' \) -exec cp -nL {} "$root$unit_dir/" \;
verify=$(MANPATH=$usr/share/man systemd-analyze verify --root="$root" \
           morvane-compact.service morvane-compact.timer 2>&1) || fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"
echo "PASS $(basename "$deb")"
