#!/usr/bin/env bash
# Points kept across runs, on a virtual X server with real input: four
# Gauß-Krüger points (one typed 40 m off), Ctrl+S writes "<picture>.points",
# the world file is saved and the program ends. A second run loads the same
# map, accepts the offer to load its .points file, and saves the world file
# and the points again: both must equal the first run's byte for byte.
#
#   run_pointsfile.sh <path of kalibrieren> [folder for screenshots]
#
# Exit code 77 (skipped) only when Xvfb or xdotool is missing.
set -uo pipefail

E2E_NAME=pointsfile
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

start_xvfb 2400x1400
source "$(dirname "${BASH_SOURCE[0]}")/testmap.sh"

# Map pixel (x, y) lies at client (8 + x, 32 + y) once the window is large
# enough for the whole map. Truth: Rechtswert 3477800 + 2 x, Hochwert 5613100 - y.
POINTS=("100 100 5613000 3478000" "1124 740 5612360 3480088" "612 420 5612680 3479024"
        "1124 100 5613000 3480048")

gk_start() {  # run name
    start_program "$1"
    step "choosing Gauss-Krueger ($1)"
    choose_gk
}

save_tfw() {
    geometry "$MAIN"
    click "$MAIN" $((WIDTH - 112 + 48)) $((HEIGHT - 68 + 12))   # "tfw-File speichern"
}

POINTS_FILE="$PICTURE.points"
TFW="${PICTURE%.bmp}.tfw"

gk_start "first run"
load_map
timeout 10 xdotool windowsize --sync "$MAIN" 1400 900 || fail "windowsize failed"
sleep 1
for i in 0 1 2 3; do
    step "point $((i + 1))"
    gk_point ${POINTS[$i]}
done
check_mark "$FUCHSIA" $((8 + 1124)) $((32 + 100)) 7

step "Ctrl+S writes the points"
focus "$MAIN"
keys ctrl+s
answer_box "$INFO_TITLE" "points-saved"
wait_file "$POINTS_FILE"
save_tfw
answer_box "$INFO_TITLE" "tfw-saved"
wait_file "$TFW"
cp "$POINTS_FILE" "$WORK/first.points"
mv "$TFW" "$WORK/first.tfw"
grep -q '^#CRS: EPSG:31467$' "$WORK/first.points" || fail "no coordinate system in the .points file"
grep -q '^3478000,5613000,100.5,-100.5,1,' "$WORK/first.points" || fail "point 1 not at its pixel centre"
exit_program

gk_start "second run"
step "loading the map: the offer to load its points"
geometry "$MAIN"
click "$MAIN" $((WIDTH - 112 + 48)) $((HEIGHT - 68 + 12))
wait_window "$OPEN_TITLE"
focus "$WIN"
type_text "$PICTURE"
keys Return
wait_gone "$OPEN_TITLE"
answer_box "$INFO_TITLE" "offer"          # "Laden" is the default button
answer_box "$INFO_TITLE" "points-loaded"  # "4 Passpunkte aus … geladen"
timeout 10 xdotool windowsize --sync "$MAIN" 1400 900 || fail "windowsize failed"
sleep 1
check_mark "$FUCHSIA" $((8 + 1124)) $((32 + 100)) 7
check_mark "$FUCHSIA" $((8 + 612)) $((32 + 420)) 7

step "the world file from the loaded points"
save_tfw
answer_box "$INFO_TITLE" "tfw-saved-again"
wait_file "$TFW"
expect_bytes "$TFW" "$WORK/first.tfw"

step "Ctrl+S again: the same question as for every file, then the same bytes"
focus "$MAIN"
keys ctrl+s
answer_box "$CONFIRM_TITLE" "points-overwrite"
answer_box "$INFO_TITLE" "points-saved-again"
expect_bytes "$POINTS_FILE" "$WORK/first.points"
exit_program

log "PASS; screenshots in $SHOTS"
exit 0
