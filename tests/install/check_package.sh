#!/usr/bin/env bash
# Builds the Debian package from the build tree and checks what it holds:
# the installed set under /usr, libraries found by dpkg-shlibdeps, the run-time
# data the binary loads named as well, a stripped binary, no maintainer scripts.
#
#   check_package.sh <build dir> <scratch dir>
set -uo pipefail
BUILD=${1:?build dir}
WORK=${2:?scratch dir}
HERE=$(dirname "$0")
status=0
fail() { echo "FAIL: $*"; status=1; }

for tool in cpack dpkg-deb dpkg-shlibdeps file; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (make deps installs it)"; exit 1; }
done

rm -rf "$WORK"
mkdir -p "$WORK"
cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK" >"$WORK/cpack.log" 2>&1 || {
    cat "$WORK/cpack.log"
    echo "FAIL: cpack"
    exit 1
}
debs=("$WORK"/kalibrieren_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single kalibrieren_*.deb in $WORK"; exit 1; }
deb=${debs[0]}
[[ $(basename "$deb") == kalibrieren_*_"$(dpkg --print-architecture)".deb ]] || fail "file name $(basename "$deb")"

diff -u <(sed 's|^|usr/|' "$HERE/expected-files.txt") \
    <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | LC_ALL=C sort) ||
    fail "package files differ from the expected set"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kalibrieren ] || fail "Package: $(field Package)"
for f in Maintainer Homepage; do
    grep -qiE 'example\.(org|com|net)|Kalibrieren-Entwickler' <<<"$(field $f)" && fail "$f is a placeholder: $(field $f)"
done
[[ $(field Maintainer) == *' <'*'@'*'>' ]] || fail "Maintainer is no 'Name <address>': $(field Maintainer)"
depends=$(field Depends)
for dep in libqt6widgets6 libqt6gui6 libqt6core6 libjpeg62-turbo libuemf0 libzip4 libc6 qt6-translations-l10n; do
    grep -qE "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done

dpkg-deb -x "$deb" "$WORK/root"
file -b "$WORK/root/usr/bin/kalibrieren" | grep -q ', stripped' || fail "binary is not stripped"
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -vE '^\./$|^\./(control|md5sums)$')
[ -z "$scripts" ] || fail "unexpected control files: $scripts"

[ "$status" = 0 ] && echo "$(basename "$deb"): all checks passed; Depends: $depends"
exit "$status"
