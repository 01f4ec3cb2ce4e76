#!/usr/bin/env bash
# The packages the README names are those the Makefile installs: a user reads
# the one, `make` acts on the other.
#
#   check_readme.sh <source dir>
set -uo pipefail
TOP=${1:?source dir}
status=0

# The words of a Makefile list, its continuation lines and references to other
# lists left out.
makefile_list() {
    sed -n "/^$1 :=/,/[^\\\\]\$/p" "$TOP/Makefile" |
        sed -e "s/^$1 :=//" -e 's/\\$//' -e 's/\$([A-Z_]*)//g' | tr -s ' \t' '\n' | grep -v '^$' | LC_ALL=C sort -u
}
# The backquoted words on the README line that starts with the given label.
readme_list() {
    grep -m1 "^$1" "$TOP/README.md" | sed -e "s/^$1//" | grep -o '`[^`]*`' | tr -d '`' | tr -s ' ' '\n' |
        grep -v '^$' | LC_ALL=C sort -u
}

check() {
    local var=$1 label=$2
    if ! grep -q "^$label" "$TOP/README.md"; then
        echo "FAIL: README.md has no line starting with \"$label\""
        status=1
        return
    fi
    diff -u <(makefile_list "$var") <(readme_list "$label") >/dev/null || {
        echo "FAIL: README.md's \"$label\" differs from the Makefile's $var (- Makefile, + README):"
        diff -u <(makefile_list "$var") <(readme_list "$label") | tail -n +3
        status=1
    }
}
check USER_PACKAGES "Packages for the program:"
check TEST_PACKAGES "Packages the tests add:"
[ "$status" = 0 ] && echo "README names the Makefile's packages"
exit "$status"
