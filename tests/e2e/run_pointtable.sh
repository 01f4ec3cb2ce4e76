#!/usr/bin/env bash
# The point table on a virtual X server with real input: five Gauß-Krüger
# points, "P" opens "Passpunkte" beside the main window, point 2 is selected
# in the table and removed with the Delete key, the world file is saved. A
# second run calibrates a copy of the map from the other four points alone;
# both world files must be equal byte for byte.
#
#   run_pointtable.sh <path of kalibrieren> [folder for screenshots]
#
# Exit code 77 (skipped) only when Xvfb or xdotool is missing.
set -uo pipefail

E2E_NAME=pointtable
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

TABLE_TITLE='^Passpunkte$'
BLUE='#0078FF'

# ---------------------------------------------------------------- X server --
start_xvfb 2400x1400

source "$(dirname "${BASH_SOURCE[0]}")/testmap.sh"

# ------------------------------------------------------------ scenario -----
# Map pixel (x, y) lies at client (8 + x, 32 + y) once the window is large
# enough for the whole map (no scroll bars). Truth: Rechtswert 3477800 + 2 x,
# Hochwert 5613100 - y; point 2 is typed 40 m off, so that it moves the fit.
POINTS=("100 100 5613000 3478000" "1124 740 5612360 3480088" "612 420 5612680 3479024"
        "100 740 5612360 3478000" "1124 100 5613000 3480048")

gk_start() {  # run name, picture
    start_program "$1"
    step "choosing Gauss-Krueger ($1)"
    choose_gk
    PICTURE=$2
    load_map
    timeout 10 xdotool windowsize --sync "$MAIN" 1400 900 || fail "windowsize failed"
    sleep 1
}

save_tfw() {
    geometry "$MAIN"
    click "$MAIN" $((WIDTH - 112 + 48)) $((HEIGHT - 68 + 12))   # "tfw-File speichern"
    acknowledge_written "$1"
}

FULL_PICTURE=$PICTURE
gk_start "five points" "$FULL_PICTURE"
for i in 0 1 2 3 4; do
    step "point $((i + 1))"
    gk_point ${POINTS[$i]}
done
check_mark "$FUCHSIA" $((8 + 1124)) $((32 + 740)) 7

step "P opens the point table beside the main window"
focus "$MAIN"
keys p
wait_window "$TABLE_TITLE"
TABLE=$WIN
sleep 1
geometry "$MAIN"
MAIN_RIGHT=$((X + WIDTH))
MAIN_Y=$Y
geometry "$TABLE"
log "  main window right edge $MAIN_RIGHT, table at ($X, $Y) ${WIDTH}x${HEIGHT}"
[ "$X" -ge "$MAIN_RIGHT" ] || fail "the table lies over the main window"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$SHOTS/point-table.png" 2>/dev/null
shot "table-open"

step "selecting row 2 in the table"
click "$TABLE" 40 46           # the first row, under the header
focus "$TABLE"
keys Down
check_mark "$BLUE" $((8 + 1124)) $((32 + 740)) 14
check_mark "$BLUE" $((8 + 100)) $((32 + 100)) 14 none
shot "row-2-selected"
geometry "$TABLE"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$SHOTS/point-table-selected.png" 2>/dev/null

step "Delete removes point 2"
keys Delete
check_mark "$FUCHSIA" $((8 + 1124)) $((32 + 740)) 7 none
check_mark "$FUCHSIA" $((8 + 612)) $((32 + 420)) 7
no_message_box

step "Ctrl+Z brings it back, Ctrl+Y removes it again"
keys ctrl+z
check_mark "$FUCHSIA" $((8 + 1124)) $((32 + 740)) 7
keys ctrl+y
check_mark "$FUCHSIA" $((8 + 1124)) $((32 + 740)) 7 none
shot "after-delete"
geometry "$TABLE"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$SHOTS/point-table-after-delete.png" 2>/dev/null

step "saving the world file"
save_tfw "five-minus-one-saved"
FIRST_TFW="${FULL_PICTURE%.bmp}.tfw"
wait_file "$FIRST_TFW"
exit_program

# The same map under another name, calibrated from points 1, 3, 4 and 5.
FOUR_PICTURE="$MAPDIR/blatt 5716 vier.bmp"
cp "$FULL_PICTURE" "$FOUR_PICTURE"
gk_start "four points" "$FOUR_PICTURE"
for i in 0 2 3 4; do
    step "point $((i + 1)) of the four"
    gk_point ${POINTS[$i]}
done
save_tfw "four-saved"
FOUR_TFW="${FOUR_PICTURE%.bmp}.tfw"
wait_file "$FOUR_TFW"
expect_bytes "$FIRST_TFW" "$FOUR_TFW"
# The four points lie exactly on the truth.
printf '%s\n' 2.00000000 0.00000000 0.00000000 -1.00000000 3477800.00000000 5613100.00000000 \
    >"$WORK/expected.tfw"
expect_bytes "$FOUR_TFW" "$WORK/expected.tfw"
exit_program

log "PASS; screenshots in $SHOTS"
exit 0
