#!/usr/bin/env bash
# The built program on a virtual X server at the scale factors 1, 1.5 and 2:
# real pointer moves (xdotool works in device pixels) to pixels that a
# position rounded to window units cannot reach, the read-out when the view
# moves under a still pointer, the loupe and its arrow keys, the world file
# written from the two captured points, byte for byte, clicks on the view's
# last device column and row, and middle-button drags.
#
#   run_devicepixels.sh <path of kalibrieren> [folder for screenshots]
#
# Exit code 77 (skipped) only when Xvfb or xdotool is missing.
set -uo pipefail

E2E_NAME=devicepixel
source "$(dirname "$0")/../e2e/session.sh"
# This run's own pace.
keys() { xdotool key --delay 60 "$@" || fail "key $* failed"; sleep 0.4; }
type_text() { xdotool type --delay 30 -- "$1" || fail "typing failed"; sleep 0.3; }
# Device pixel (x, y) of the main window; the factor scales window units.
move_device() { xdotool mousemove --window "$MAIN" "$1" "$2" || fail "mousemove failed"; sleep 0.4; }
dev() { awk -v v="$1" -v f="$F" 'BEGIN { printf "%d", v * f + 0.5 }'; }
# The map's picture pixel (x, y) at scroll position 0: the map area starts at
# window units (8, 32).
move_view() { move_device $(($(dev 8) + $1)) $(($(dev 32) + $2)); }

# The red read-out beside the map, as pixels.
readout() {
    geometry "$MAIN"
    import -window root -crop "$(dev 100)x$(dev 32)+$((X + $(dev 574)))+$((Y + $(dev 32)))" +repage \
        -depth 8 rgb:"$WORK/readout-$1" 2>/dev/null || fail "no screenshot"
}
same() { cmp -s "$WORK/readout-$1" "$WORK/readout-$2"; }

# ---------------------------------------------------------------- X server --
start_xvfb 1800x1200

# A 1200 x 800 map with a fine grid, so that a pixel off shows.
mkdir -m 700 "$WORK/runtime"
PICTURE="$WORK/blatt.bmp"
convert -size 1200x800 pattern:gray50 -fill '#e8e0c8' -colorize 60 -type TrueColor "BMP3:$PICTURE" ||
    fail "could not generate the map"
TFW="$WORK/blatt.tfw"
# The coordinates typed are those of a map with 2 m per column and 1 m per
# row: the world file is exact only when both captured pixels are the ones pointed at.
printf '%s\n' 2.00000000 0.00000000 0.00000000 -1.00000000 3478000.00000000 5613000.00000000 >"$WORK/expected.tfw"

gk_point() {  # picture column, picture row: the entry dialog is open
    wait_window "$ENTRY_TITLE"
    local entry=$WIN
    focus "$entry"
    keys Tab Tab
    type_text "$((5613000 - $2))"
    keys Tab
    type_text "$((3478000 + 2 * $1))"
    keys Tab Return
    wait_gone "$ENTRY_TITLE"
    focus "$MAIN"
}

for F in 1 1.5 2; do
    step "factor $F: starting"
    rm -f "$TFW"
    (cd "$WORK" && exec env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$F \
        XDG_RUNTIME_DIR="$WORK/runtime" "$PROG") >"$WORK/app.log" 2>&1 &
    APP_PID=$!
    wait_window "$MAIN_TITLE" 30
    MAIN=$WIN
    sleep 1
    geometry "$MAIN"
    [ "$WIDTH" = "$(dev 686)" ] || fail "main window is $WIDTH wide"

    step "factor $F: Gauss-Krueger, loading the map"
    move_device "$(dev $((686 - 112 + 48)))" "$(dev $((458 - 100 + 10)))"
    xdotool click 1; sleep 0.5
    keys Down Return
    move_device "$(dev $((686 - 112 + 48)))" "$(dev $((458 - 68 + 12)))"
    xdotool click 1
    wait_window "$OPEN_TITLE"
    focus "$WIN"
    type_text "$PICTURE"
    keys Return
    wait_gone "$OPEN_TITLE"
    focus "$MAIN"
    VIEW_W=$(dev 534) VIEW_H=$(dev 398)
    MAX_H=$((1200 - VIEW_W)) MAX_V=$((800 - VIEW_H))

    step "factor $F: the read-out follows single device pixels"
    move_view 101 51; readout a
    move_view 102 51; readout b
    move_view 100 51; readout c
    move_view 101 51; readout d
    same a b && fail "read-out did not change from pixel 101 to 102"
    same a c && fail "read-out did not change from pixel 101 to 100"
    same a d || fail "read-out differs on the same pixel"
    step "factor $F: point 1 at picture pixel (101, 51)"
    xdotool click 1
    gk_point 101 51

    step "factor $F: scrolling under a still pointer"
    # The horizontal bar's right arrow takes the focus; End then scrolls to the last column.
    move_device $(($(dev 8) + VIEW_W - $(dev 6))) $(($(dev 32) + VIEW_H + $(dev 8)))
    xdotool click 1; sleep 0.4
    move_view 403 301; readout e
    keys End
    readout f
    same e f && fail "read-out stayed after End on the horizontal bar"
    xdotool click --repeat 40 --delay 20 5; sleep 0.8
    readout g
    same f g && fail "read-out stayed after the wheel"

    step "factor $F: the loupe, and one device pixel right by key"
    keys Tab Tab                       # the focus leaves the bars
    keys l
    geometry "$MAIN"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$SHOTS/loupe-$F.png" 2>/dev/null
    n=$(convert "$SHOTS/loupe-$F.png" -depth 8 txt:- 2>/dev/null | grep -ci ' #404040 ' || true)
    [ "$n" -gt 100 ] || fail "no loupe frame on the screen ($n pixels)"
    keys Right
    readout h
    same g h && fail "read-out stayed after the arrow key"
    xdotool click 1
    gk_point $((404 + MAX_H)) $((301 + MAX_V))

    step "factor $F: saving the world file"
    move_device "$(dev $((686 - 112 + 48)))" "$(dev $((458 - 68 + 12)))"
    xdotool click 1
    wait_window "$INFO_TITLE"
    focus "$WIN"
    keys Return
    wait_gone "$INFO_TITLE"
    [ -s "$TFW" ] || fail "no world file written"
    if ! cmp -s "$TFW" "$WORK/expected.tfw"; then
        echo "--- expected ---"; cat "$WORK/expected.tfw"; echo "--- written ---"; cat "$TFW"
        fail "the world file is off"
    fi
    log "  factor $F: world file exact"

    step "factor $F: the view's last device column and row take a point"
    # Qt rounds the pointer to window units, which at a factor puts these
    # outside the area; the click must still open the dialog.
    for spot in "$((VIEW_W - 1)) 60" "60 $((VIEW_H - 1))"; do
        move_view $spot
        xdotool click 1
        wait_window "$ENTRY_TITLE" 10
        xdotool mousemove --window "$WIN" "$(dev 280)" "$(dev 140)" click 1   # ButtonAbbr
        wait_gone "$ENTRY_TITLE"
        focus "$MAIN"
    done

    step "factor $F: a middle-button drag moves the view by the device pixels dragged"
    # The view stands at the bars' ends. Odd distances: half a window unit
    # at 2, a third at 1.5.
    move_view 40 60; readout p
    xdotool mousedown 2; sleep 0.3
    move_view 90 61; move_view 141 63
    xdotool mouseup 2; sleep 0.4
    readout q
    same p q || fail "a drag of 101 x 3 device pixels moved the view by another distance"
    xdotool mousedown 2; sleep 0.3
    move_view 110 63; move_view 84 63
    xdotool mouseup 2; sleep 0.4
    readout r
    same p r || fail "a drag back by 57 device pixels moved the view by another distance"
    if [ $((MAX_H - 44)) -ge 133 ]; then   # room at 1 and 1.5
        xdotool mousedown 2; sleep 0.3
        move_view 150 63; move_view 217 63
        xdotool mouseup 2; sleep 0.4
        readout s
        same p s || fail "a drag of 133 device pixels moved the view by another distance"
    fi

    kill "$APP_PID" 2>/dev/null
    wait "$APP_PID" 2>/dev/null
    APP_PID=""
done
echo "PASS"
