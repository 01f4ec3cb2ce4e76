#!/usr/bin/env bash
# End-to-end run of the built program on a virtual X server: real pointer and
# key events (xdotool) take a generated map through one whole WGS-84 and one
# whole Gauss-Krüger calibration; the saved files must match byte for byte.
# A third, WGS-84 run reaches its points by wheel, middle-button drags and
# scroll-bar keys, corrects a typing error and takes points back.
#
#   run_e2e.sh <path of kalibrieren> [folder for screenshots]
#
# Exit code 77 (skipped) only when Xvfb or xdotool is missing.
set -uo pipefail

E2E_NAME=e2e
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

# ---------------------------------------------------------------- X server --
start_xvfb 1600x1200

source "$(dirname "${BASH_SOURCE[0]}")/testmap.sh"

# ------------------------------------------------------------ WGS-84 run ---
# View 534 x 398 at client (8, 32); the 1200 x 800 map needs the scroll bars.
start_program "WGS-84"
shot "start"

# Docks group the window with its launcher by the entry's StartupWMClass,
# which must be the class the window really carries.
step "the desktop entry names the window's class"
ENTRY=$(dirname "$0")/../../data/de.quendal.kalibrieren.desktop
WM_CLASS_NAME=$(sed -n 's/^StartupWMClass=//p' "$ENTRY")
[ -n "$WM_CLASS_NAME" ] || fail "the desktop entry has no StartupWMClass"
xdotool search --class "^${WM_CLASS_NAME}\$" 2>/dev/null | grep -qx "$MAIN" ||
    fail "the main window's class is not \"$WM_CLASS_NAME\" ($(xprop -id "$MAIN" WM_CLASS 2>&1))"
load_map
shot "wgs-loaded"

# WGS-84 tab order: ButtonOK, degrees, minutes, seconds north, the same east,
# ButtonAbbr. The dialog gives the focus back to the control that had it at
# closing, so the number of tabs to the first field depends on how it closed.
wgs_point() {  # tabs to the first field, client x, client y, six numbers
    local tabs=$1 v
    open_entry "$2" "$3"
    shift 3
    for ((; tabs > 1; tabs--)); do keys Tab; done
    for v in "$@"; do
        keys Tab
        type_text "$v"
    done
    shot "wgs-entry"
    click "$ENTRY" $((336 + 40)) $((128 + 12))   # ButtonOK
    close_entry
}

step "WGS-84 point 1 at map (100, 100)"
wgs_point 1 $((8 + 100)) $((32 + 100)) 50 30 0 8 0 0
check_mark "$FUCHSIA" 108 132 7

step "cancelled point at map (300, 200)"
open_entry $((8 + 300)) $((32 + 200))
keys Tab
type_text 47
click "$ENTRY" $((240 + 40)) $((128 + 12))       # ButtonAbbr
close_entry

step "scrolling to the lower right corner"
click "$MAIN" $((8 + 534 - 6)) $((32 + 398 + 8))   # ScrollBarH, right end
focus "$MAIN"
keys End
click "$MAIN" $((8 + 534 + 8)) $((32 + 398 - 6))   # ScrollBarV, bottom end
focus "$MAIN"
keys End
shot "wgs-scrolled"
no_message_box

step "WGS-84 point 2 at map (1124, 740)"
# Scroll positions are now 1200 - 534 = 666 and 800 - 398 = 402.
# ButtonAbbr had the focus: Tab wraps round to ButtonOK, the next one reaches the field.
wgs_point 2 $((8 + 1124 - 666)) $((32 + 740 - 402)) 50 0 0 9 0 0
# Two points: the circle lies on the cross.
check_mark "$FUCHSIA" $((8 + 458)) $((32 + 338)) 7
check_mark "$LIME" $((8 + 458)) $((32 + 338)) 4
shot "wgs-calibrated"

step "saving the .map file"
geometry "$MAIN"
click "$MAIN" $((WIDTH - 112 + 48)) $((HEIGHT - 68 + 12))   # "Map-File speichern"
acknowledge_written "wgs-saved"
MAPFILE="$MAPDIR/blatt 5716.map"
wait_file "$MAPFILE"
printf '%s\r\n' '[Map]' 'Filename=blatt 5716.bmp' 'TopLatitude=50.34.41.0000' \
    'TopLongitude=7.54.8.0000' 'LatSecPerPixel=2.812500' 'LongSecPerPixel=3.515625' \
    'PixWidth=1200' 'PixHeight=800' >"$WORK/expected.map"
expect_bytes "$MAPFILE" "$WORK/expected.map"
exit_program

# ------------------------------------------------------- Gauss-Krüger run ---
start_program "Gauss-Krueger"
step "choosing Gauss-Krueger"
geometry "$MAIN"
click "$MAIN" $((WIDTH - 112 + 48)) $((HEIGHT - 100 + 10))   # ComboBox1 opens its list
keys Down Return
shot "gk-selected"
load_map

step "enlarging the window so that the whole map fits"
timeout 10 xdotool windowsize --sync "$MAIN" 1400 900 || fail "windowsize failed"
sleep 1
geometry "$MAIN"
[ "$WIDTH" = 1400 ] && [ "$HEIGHT" = 900 ] || fail "main window is ${WIDTH}x${HEIGHT} after resizing"
shot "gk-enlarged"

# Gauss-Krüger: ButtonOK, ButtonAbbr, Hochwert, Rechtswert in tab order; the
# tab after the Rechtswert wraps round to ButtonOK, and Enter presses it.
gk_point() {  # map x, map y, Hochwert, Rechtswert
    open_entry $((8 + $1)) $((32 + $2))
    keys Tab Tab
    type_text "$3"
    keys Tab
    type_text "$4"
    shot "gk-entry"
    keys Tab Return
    close_entry
}

step "GK point 1 at map (100, 100)"
gk_point 100 100 5613000 3478000
step "GK point 2 at map (1124, 740)"
gk_point 1124 740 5612360 3480048
check_mark "$LIME" 108 132 4

step "saving the .tfw file"
geometry "$MAIN"
click "$MAIN" $((WIDTH - 112 + 48)) $((HEIGHT - 68 + 12))   # "tfw-File speichern"
acknowledge_written "gk-saved"
TFWFILE="$MAPDIR/blatt 5716.tfw"
wait_file "$TFWFILE"
printf '%s\n' 2.00000000 0.00000000 0.00000000 -1.00000000 3477800.00000000 5613100.00000000 \
    >"$WORK/expected2.tfw"
expect_bytes "$TFWFILE" "$WORK/expected2.tfw"

# A third point at the middle column and row, 30 m off in both values: the
# scales stay 2 and -1, the offsets move by 10 m, and the fit circles now lie
# beside the crosses: (95, 90), (1119, 730) and (622, 440) in the view.
step "GK point 3 at map (612, 420)"
gk_point 612 420 5612650 3479054
for p in "95 90" "1119 730" "622 440"; do
    set -- $p
    check_mark "$LIME" $((8 + $1)) $((32 + $2)) 4
done
check_mark "$FUCHSIA" $((8 + 612)) $((32 + 420)) 7
check_mark "$LIME" $((8 + 612)) $((32 + 420)) 3 none
shot "gk-calibrated"
geometry "$MAIN"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$SHOTS/calibrated-map.png" 2>/dev/null

step "saving again and confirming the overwrite"
click "$MAIN" $((WIDTH - 112 + 48)) $((HEIGHT - 68 + 12))
wait_window "$CONFIRM_TITLE"
confirm=$WIN
shot "gk-overwrite"
focus "$confirm"
keys Return                                       # OK is the default button
wait_gone "$CONFIRM_TITLE"
acknowledge_written "gk-saved-again"
printf '%s\n' 2.00000000 0.00000000 0.00000000 -1.00000000 3477810.00000000 5613090.00000000 \
    >"$WORK/expected3.tfw"
for ((i = 0; i < 25; i++)); do cmp -s "$TFWFILE" "$WORK/expected3.tfw" && break; sleep 0.2; done
expect_bytes "$TFWFILE" "$WORK/expected3.tfw"
# The .map file of the first run is untouched.
expect_bytes "$MAPFILE" "$WORK/expected.map"
exit_program

# ------------------------------------------------ wheel, drag and undo ---
# The same WGS-84 calibration as the first run, so the same .map bytes; but
# the scroll positions come from the wheel (60 pixels a notch), middle-button
# drags and the scroll-bar keys, which the file would show if any were wrong.
rm -f "$MAPFILE"
# German number format: the decimal separator is a comma.
start_program "wheel, drag and undo" LC_NUMERIC=de_DE.UTF-8
load_map
wheel() {  # X button (4 up, 5 down, 6 left, 7 right), count, optional modifier key
    xdotool mousemove --window "$MAIN" $((8 + 200)) $((32 + 200)) || fail "mousemove failed"
    sleep 0.2
    [ -n "${3:-}" ] && xdotool keydown "$3"
    xdotool click --repeat "$2" --delay 100 "$1" || fail "wheel failed"
    [ -n "${3:-}" ] && xdotool keyup "$3"
    sleep 0.5
}
step "wheel: two notches down, Shift and one notch, tilt right, back up"
wheel 5 2            # vertical 120
wheel 5 1 shift      # horizontal 60
wheel 7 1            # horizontal 120
wheel 4 2            # vertical 0
wheel 4 1 shift      # horizontal 60
shot "wheel-scrolled"

step "point 1 at map (100, 100), first typed with a decimal comma"
open_entry $((8 + 100 - 60)) $((32 + 100))
keys Tab
for v in 50,5 30 0 8 0 0; do
    type_text "$v"
    keys Tab
done
click "$ENTRY" $((336 + 40)) $((128 + 12))       # ButtonOK: refused, the field comes back selected
sleep 0.5
xdotool search --onlyvisible --name "$ENTRY_TITLE" >/dev/null 2>&1 || fail "OK took a degree of 50,5"
shot "entry-refused"
type_text 50
keys shift+Tab KP_Enter                           # back to ButtonOK, keypad Enter presses it
close_entry
check_mark "$FUCHSIA" $((8 + 40)) $((32 + 100)) 7

step "Backspace takes point 1 back, the next click enters it again"
focus "$MAIN"
keys BackSpace
check_mark "$FUCHSIA" $((8 + 40)) $((32 + 100)) 7 none
open_entry $((8 + 100 - 60)) $((32 + 100))
keys Return                                       # ButtonOK had the focus, the fields the numbers
close_entry
check_mark "$FUCHSIA" $((8 + 40)) $((32 + 100)) 7

step "two middle-button drags to the lower right corner"
for i in 1 2; do
    xdotool mousemove --window "$MAIN" $((8 + 450)) $((32 + 350)) mousedown 2 || fail "drag failed"
    sleep 0.3
    xdotool mousemove --window "$MAIN" $((8 + 250)) $((32 + 200)) || fail "drag failed"
    sleep 0.3
    xdotool mousemove --window "$MAIN" $((8 + 50)) $((32 + 50)) mouseup 2 || fail "drag failed"
    sleep 0.5
done
shot "dragged"

step "point 2 at map (1124, 740), taken back by the context menu and entered again"
wgs_point 1 $((8 + 1124 - 666)) $((32 + 740 - 402)) 50 0 0 9 0 0
check_mark "$LIME" $((8 + 458)) $((32 + 338)) 4
xdotool mousemove --window "$MAIN" $((8 + 300)) $((32 + 200)) click 3 || fail "right click failed"
sleep 0.8
shot "context-menu"
keys Down Return
check_mark "$LIME" $((8 + 458)) $((32 + 338)) 4 none
check_mark "$FUCHSIA" $((8 + 458)) $((32 + 338)) 7 none
open_entry $((8 + 458)) $((32 + 338))
keys Return
close_entry
check_mark "$LIME" $((8 + 458)) $((32 + 338)) 4

step "arrow keys on the bars move the view the way they point"
click "$MAIN" $((8 + 100)) $((32 + 398 + 8))     # ScrollBarH trough, left of the thumb: 665
focus "$MAIN"
keys Right                                        # 666
for ((i = 0; i < 10; i++)); do keys Left; done    # 656: the map moves right
check_mark "$LIME" $((8 + 468)) $((32 + 338)) 4
for ((i = 0; i < 10; i++)); do keys Right; done
click "$MAIN" $((8 + 534 + 8)) $((32 + 100))     # ScrollBarV trough, above the thumb: 401
focus "$MAIN"
for ((i = 0; i < 9; i++)); do keys Up; done      # 392: the map moves down
check_mark "$LIME" $((8 + 458)) $((32 + 348)) 4
for ((i = 0; i < 10; i++)); do keys Down; done
check_mark "$LIME" $((8 + 458)) $((32 + 338)) 4
shot "keys"

step "keypad Enter on \"Map-File speichern\""
keys Tab Tab                                      # wraps round to Exit, then the save button
keys KP_Enter
acknowledge_written "interaction-saved"
wait_file "$MAPFILE"
expect_bytes "$MAPFILE" "$WORK/expected.map"
exit_program

log "PASS; screenshots in $SHOTS"
exit 0
