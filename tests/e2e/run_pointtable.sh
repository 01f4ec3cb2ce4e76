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

# -------------------------------------------------------------- the map ----
# 1200 x 800 pixels, a grid through the reference points (columns 100 + 128 k,
# rows 100 + 160 k) and a few shapes so that the screenshots read as a map.
mkdir -m 700 "$WORK/runtime"
MAPDIR="$WORK/karten 2024"
mkdir -p "$MAPDIR"
PICTURE="$MAPDIR/blatt 5716.bmp"
grid=""
for ((x = 100; x <= 1124; x += 128)); do grid+="line $x,0 $x,799 "; done
for ((y = 100; y <= 740; y += 160)); do grid+="line 0,$y 1199,$y "; done
# The river as single segments: ImageMagick 6 closes a stroked polyline.
river="" prev=""
for p in 0,340 120,300 240,292 360,330 480,390 600,422 720,410 840,370 960,320 1080,292 1199,300; do
    [ -n "$prev" ] && river+="line $prev $p "
    prev=$p
done
convert -size 1200x800 xc:'#f3eedf' \
    -fill '#cfe5bf' -stroke none -draw "ellipse 330,560 190,110 0,360" -draw "ellipse 900,190 150,80 0,360" \
    -fill none -stroke '#b9b2a0' -strokewidth 1 -draw "$grid" \
    -stroke '#5b9bd5' -strokewidth 7 -draw "stroke-linecap round $river" \
    -stroke '#c0504d' -strokewidth 3 -draw "line 40,760 1160,40" \
    -fill '#8a8a8a' -stroke none -draw "rectangle 660,470 712,500" -draw "rectangle 180,140 214,168" \
    -draw "rectangle 980,610 1020,640" \
    -fill black -draw "circle 100,100 100,103" -draw "circle 1124,740 1124,743" -draw "circle 612,420 612,423" \
    -type TrueColor "BMP3:$PICTURE" || fail "could not generate the map"
[ "$(identify -format '%wx%h' "$PICTURE")" = "1200x800" ] || fail "generated map has the wrong size"

# --------------------------------------------------------- shared steps ----
start_program() {  # name, optional VAR=value for the program's environment
    step "starting the program ($1)"
    (cd "$WORK" && exec env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$WORK/runtime" \
        ${2:+"$2"} "$PROG") >"$WORK/app.log" 2>&1 &
    APP_PID=$!
    wait_window "$MAIN_TITLE" 30
    MAIN=$WIN
    sleep 1
    geometry "$MAIN"
    [ "$WIDTH" = 686 ] && [ "$HEIGHT" = 458 ] || fail "main window is ${WIDTH}x${HEIGHT}, not 686x458"
}

# "Karte laden" and the file name typed into the picture dialog.
load_map() {
    step "loading the map"
    geometry "$MAIN"
    click "$MAIN" $((WIDTH - 112 + 48)) $((HEIGHT - 68 + 12))
    wait_window "$OPEN_TITLE"
    focus "$WIN"
    type_text "$PICTURE"
    shot "open-dialog"
    keys Return
    wait_gone "$OPEN_TITLE"
    no_message_box
}

# Click on the map at client position (x, y); the entry dialog opens.
open_entry() {
    click "$MAIN" "$1" "$2"
    wait_window "$ENTRY_TITLE"
    ENTRY=$WIN
    focus "$ENTRY"
}

close_entry() {
    wait_gone "$ENTRY_TITLE"
    no_message_box
}

# The written-file message: it must appear, and Enter on its OK button closes it.
acknowledge_written() {
    wait_window "$INFO_TITLE"
    local box=$WIN
    sleep 0.3
    shot "$1"
    focus "$box"
    keys Return
    wait_gone "$INFO_TITLE"
}

exit_program() {
    step "Exit"
    geometry "$MAIN"
    click "$MAIN" $((WIDTH - 112 + 48)) $((HEIGHT - 36 + 12))
    local i
    for ((i = 0; i < 50; i++)); do
        kill -0 "$APP_PID" 2>/dev/null || break
        sleep 0.2
    done
    kill -0 "$APP_PID" 2>/dev/null && fail "the program did not end on Exit"
    wait "$APP_PID"
    local rc=$?
    APP_PID=""
    [ "$rc" = 0 ] || fail "the program ended with exit code $rc"
}

# ------------------------------------------------------------ scenario -----
# Map pixel (x, y) lies at client (8 + x, 32 + y) once the window is large
# enough for the whole map (no scroll bars). Truth: Rechtswert 3477800 + 2 x,
# Hochwert 5613100 - y; point 2 is typed 40 m off, so that it moves the fit.
POINTS=("100 100 5613000 3478000" "1124 740 5612360 3480088" "612 420 5612680 3479024"
        "100 740 5612360 3478000" "1124 100 5613000 3480048")

gk_point() {  # map x, map y, Hochwert, Rechtswert
    open_entry $((8 + $1)) $((32 + $2))
    keys Tab Tab
    type_text "$3"
    keys Tab
    type_text "$4"
    keys Tab Return
    close_entry
}

gk_start() {  # run name, picture
    start_program "$1"
    step "choosing Gauss-Krueger ($1)"
    geometry "$MAIN"
    click "$MAIN" $((WIDTH - 112 + 48)) $((HEIGHT - 100 + 10))
    keys Down Return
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
