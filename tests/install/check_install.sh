#!/usr/bin/env bash
# Installs the build tree into a fresh prefix and checks every file there:
# exactly the expected set, the menu entry and the metainfo accepted by their
# validators, icons of their stated size, a manual page that renders cleanly.
#
#   check_install.sh <build dir> <scratch prefix>
set -uo pipefail
BUILD=${1:?build dir}
PREFIX=${2:?scratch prefix}
HERE=$(dirname "$0")
ID=de.quendal.kalibrieren
status=0
fail() { echo "FAIL: $*"; status=1; }

for tool in desktop-file-validate appstreamcli file; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (make deps installs it)"; exit 1; }
done

rm -rf "$PREFIX"
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }

diff -u "$HERE/expected-files.txt" <(cd "$PREFIX" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort) ||
    fail "installed files differ from the expected set"

[ -x "$PREFIX/bin/kalibrieren" ] || fail "bin/kalibrieren is not executable"

desktop=$PREFIX/share/applications/$ID.desktop
# Hints fail too: one is an entry under two main categories, which a menu shows twice.
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
grep -E 'error|warning|hint' <<<"$out" && fail "desktop-file-validate complains"
grep -qx 'Exec=kalibrieren' "$desktop" || fail "the entry must start the installed binary without arguments"
grep -qx "Icon=$ID" "$desktop" || fail "the entry must name the theme icon $ID"

out=$(appstreamcli validate --no-net "$PREFIX/share/metainfo/$ID.metainfo.xml" 2>&1) ||
    fail "appstreamcli validate: $out"
for tag in '<project_license>GPL-2.0-or-later</project_license>' '<release version='; do
    grep -qF "$tag" "$PREFIX/share/metainfo/$ID.metainfo.xml" || fail "metainfo lacks $tag"
done
grep -q "<launchable type=\"desktop-id\">$ID.desktop</launchable>" "$PREFIX/share/metainfo/$ID.metainfo.xml" ||
    fail "metainfo does not launch the installed desktop entry"

for dir in "$PREFIX"/share/icons/hicolor/*x*/apps; do
    size=$(basename "$(dirname "$dir")")
    got=$(file -b "$dir/$ID.png")
    [[ $got == "PNG image data, ${size/x/ x },"* ]] || fail "icon $size is: $got"
done
grep -q '<svg' "$PREFIX/share/icons/hicolor/scalable/apps/$ID.svg" || fail "scalable icon is no SVG"

man=$PREFIX/share/man/man1/kalibrieren.1.gz
gzip -t "$man" || fail "manual page is not gzip"
if command -v man >/dev/null; then
    out=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$man" 2>&1 >/dev/null)
    [ -z "$out" ] || fail "manual page warnings: $out"
    MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$man" 2>/dev/null | grep -q 'kalibrieren - Karten' || fail "manual page has no NAME line"
fi

grep -q '^License: GPL-2+$' "$PREFIX/share/doc/kalibrieren/copyright" || fail "copyright file names no GPL-2+"
# What is not known is left out, never filled with a made-up address.
placeholders=$(grep -rlE 'example\.(org|com|net)|@KK_|Kalibrieren-Entwickler' "$PREFIX/share" 2>/dev/null | grep -v '\.png$')
[ -z "$placeholders" ] || fail "placeholder values in: $placeholders"

[ "$status" = 0 ] && echo "install into $PREFIX: all checks passed"
exit "$status"
