#!/usr/bin/env bash
# install-tree.sh <build-dir> <identifier>: installs into a temporary DESTDIR as `make install`
# does, checks the tree and the desktop entry (desktop-file-validate), then uninstalls from
# the manifest and checks that exactly the installed files are gone.
set -euo pipefail
build="$1"
id="$2"
src="$(cd "$(dirname "$0")/../.." && pwd)"
prefix=/usr/local
root="$(mktemp -d)"
manifest="$build/install_manifest.txt"
# The manifest of a real install in this build folder must survive the test.
saved=""
if [ -e "$manifest" ]; then
  saved="$(mktemp)"
  cp -p "$manifest" "$saved"
fi
cleanup() {
  rm -rf "$root"
  if [ -n "$saved" ]; then mv -f "$saved" "$manifest"; else rm -f "$manifest"; fi
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Something that is not ours, beside what we install, must stay.
mkdir -p "$root$prefix/bin" "$root$prefix/share/applications"
echo keep >"$root$prefix/bin/other-program"
echo keep >"$root$prefix/share/applications/other.desktop"

DESTDIR="$root" cmake --install "$build" --prefix "$prefix" >/dev/null

expected=(
  "bin/quillbox"
  "share/applications/$id.desktop"
  "share/icons/hicolor/32x32/apps/$id.png"
  "share/icons/hicolor/128x128/apps/$id.png"
  "share/icons/hicolor/256x256/apps/$id.png"
)
actual="$(cd "$root$prefix" && find . -type f | sed 's|^\./||' | grep -v -e '^bin/other-program$' -e '^share/applications/other.desktop$' | sort)"
wanted="$(printf '%s\n' "${expected[@]}" | sort)"
[ "$actual" = "$wanted" ] || fail "installed files differ:
$actual
--- wanted:
$wanted"
[ -z "$(find "$root" -mindepth 1 -maxdepth 1 ! -path "$root/usr")" ] || fail "something was written outside the prefix"

[ -x "$root$prefix/bin/quillbox" ] || fail "the program is not executable"
cmp -s "$root$prefix/bin/quillbox" "$build/quillbox" || fail "the installed program is not the built one"

# Icons: the icon list's PNG files, each at its size.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print ($1*16777216+$2*65536+$3*256+$4) "x" ($5*16777216+$6*65536+$7*256+$8)}'; }
for pair in "32x32:32x32" "128x128:128x128" "256x256:128x128@2x"; do
  size="${pair%%:*}"
  icon="$root$prefix/share/icons/hicolor/$size/apps/$id.png"
  [ "$(png_size "$icon")" = "$size" ] || fail "$icon is $(png_size "$icon"), not $size"
  cmp -s "$icon" "$src/icons/${pair#*:}.png" || fail "$icon is not icons/${pair#*:}.png"
done

entry="$root$prefix/share/applications/$id.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
key() { sed -n "s/^$1=//p" "$entry"; }
[ "$(key Name)" = "Quillbox" ] || fail "Name is '$(key Name)'"
[ -n "$(key Comment)" ] || fail "no Comment"
[ "$(key Exec)" = "$prefix/bin/quillbox" ] || fail "Exec is '$(key Exec)'"
[ "$(key Icon)" = "$id" ] || fail "Icon is '$(key Icon)'"
[ "$(key StartupWMClass)" = "$id" ] || fail "StartupWMClass is '$(key StartupWMClass)'"
[ "$(key Terminal)" = "false" ] || fail "Terminal is '$(key Terminal)'"
[ "$(key Categories)" = "Office;Finance;" ] || fail "Categories is '$(key Categories)'"
[ "$(key Type)" = "Application" ] || fail "Type is '$(key Type)'"

# Another prefix is written into Exec when installing, not when configuring.
DESTDIR="$root/alt" cmake --install "$build" --prefix /opt/quillbox >/dev/null
grep -qx "Exec=/opt/quillbox/bin/quillbox" "$root/alt/opt/quillbox/share/applications/$id.desktop" ||
  fail "an install with --prefix /opt/quillbox does not run /opt/quillbox/bin/quillbox"
rm -rf "$root/alt"

# Uninstall from the manifest of the first install: exactly our files go.
DESTDIR="$root" cmake --install "$build" --prefix "$prefix" >/dev/null
DESTDIR="$root" cmake -DQB_MANIFEST="$manifest" -P "$src/cmake/uninstall.cmake" >/dev/null
left="$(cd "$root$prefix" && find . -type f | sed 's|^\./||' | sort)"
[ "$left" = "$(printf '%s\n' bin/other-program share/applications/other.desktop)" ] ||
  fail "after uninstall these files are left:
$left"
echo "install tree ok"
