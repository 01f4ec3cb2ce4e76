#!/usr/bin/env bash
# The overview window in the real program on a virtual X server, driven with
# real keys and pointer (xdotool): U opens it beside the main window, a click
# centres the view, dragging its rectangle moves the view, key 1 goes back to
# point 1, and it closes with the main window.
#
#   run_overview.sh <path of kalibrieren> [folder for screenshots]
#
# Exit code 77 (skipped) only when Xvfb or xdotool is missing.
set -uo pipefail

E2E_NAME=overview
source "$(dirname "$0")/session.sh"
OVERVIEW_TITLE='bersicht$'
# This run's own pace.
click() { xdotool mousemove --window "$1" "$2" "$3" && sleep 0.3 && xdotool click 1 || fail "click failed"; sleep 0.5; }
keys() { xdotool key --delay 60 "$@" || fail "key $* failed"; sleep 0.4; }
# The colour (#RRGGBB) of the screen at the main window's client position.
colour_at() {
    geometry "$MAIN"
    import -window root -crop "1x1+$((X + $1))+$((Y + $2))" -depth 8 txt:- 2>/dev/null |
        sed -n 's/.*\(#[0-9A-F]\{6\}\).*/\1/p' | tail -n 1
}
# Waits until the main window shows colour $3 at client position ($1, $2).
expect_colour() {
    local i c
    for ((i = 0; i < 15; i++)); do
        c=$(colour_at "$1" "$2")
        [ "$c" = "$3" ] && return 0
        sleep 0.2
    done
    fail "expected $3 at ($1, $2) of the main window, found $c"
}

start_xvfb 1600x1200

# 3000 x 2000: paper, a blue block in the middle, a red one near the lower
# right corner, a black dot where point 1 goes. The view is 534 x 398, so the
# bars reach 2466 and 1602.
PICTURE="$WORK/blatt.bmp"
convert -size 3000x2000 xc:'#F3EEDF' -fill '#0000C0' -draw "rectangle 1400,900 1600,1100" \
    -fill '#C00000' -draw "rectangle 2600,1700 2800,1900" -fill black -draw "circle 300,200 300,203" \
    -type TrueColor "BMP3:$PICTURE" || fail "could not generate the map"

step "starting the program and loading the map"
mkdir -m 700 "$WORK/runtime"
(cd "$WORK" && exec env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$WORK/runtime" "$PROG") \
    >"$WORK/app.log" 2>&1 &
APP_PID=$!
wait_window "$MAIN_TITLE" 30
MAIN=$WIN
sleep 1
xdotool search --onlyvisible --name "$OVERVIEW_TITLE" >/dev/null 2>&1 && fail "an overview is open at start"
click "$MAIN" $((686 - 112 + 48)) $((458 - 68 + 12))   # "Karte laden"
wait_window "$OPEN_TITLE"
focus "$WIN"
xdotool type --delay 40 -- "$PICTURE"
keys Return
wait_gone "$OPEN_TITLE"
expect_colour $((8 + 267)) $((32 + 199)) '#F3EEDF'

step "point 1 at map (300, 200)"
click "$MAIN" $((8 + 300)) $((32 + 200))
wait_window "$ENTRY_TITLE"
ENTRY=$WIN
focus "$ENTRY"
for v in 50 30 0 8 0 0; do keys Tab; xdotool type --delay 40 -- "$v"; done
click "$ENTRY" $((336 + 40)) $((128 + 12))   # OK
wait_gone "$ENTRY_TITLE"

step "U opens the overview beside the main window"
focus "$MAIN"
keys u
wait_window "$OVERVIEW_TITLE"
OVERVIEW=$WIN
sleep 0.5
geometry "$MAIN"
MX=$X MY=$Y
geometry "$OVERVIEW"
OX=$X OY=$Y OW=$WIDTH OH=$HEIGHT
log "  main at $MX,$MY; overview ${OW}x${OH} at $OX,$OY"
# The map area spans client x 8 .. 542, y 32 .. 430.
if ((OX < MX + 542 && OX + OW > MX + 8 && OY < MY + 430 && OY + OH > MY + 32)); then
    fail "the overview covers the map area"
fi
shot overview-open

# The picture fills the window's width (3:2, the window opened at 3:2).
pic_x() { echo $(( $1 * OW / 3000 )); }
pic_y() { echo $(( (OH - OW * 2000 / 3000) / 2 + $1 * OW / 3000 )); }

step "a click in the overview centres the view there"
click "$OVERVIEW" "$(pic_x 1500)" "$(pic_y 1000)"
expect_colour $((8 + 267)) $((32 + 199)) '#0000C0'   # the blue block in the view's middle
shot overview-centred

step "dragging the rectangle moves the view live"
xdotool mousemove --window "$OVERVIEW" "$(pic_x 1500)" "$(pic_y 1000)" mousedown 1 || fail "mousedown failed"
sleep 0.2
xdotool mousemove --window "$OVERVIEW" "$(pic_x 2200)" "$(pic_y 1500)"
sleep 0.5
# Half way: the view's middle stands near map (2200, 1500), paper there.
expect_colour $((8 + 267)) $((32 + 199)) '#F3EEDF'
xdotool mousemove --window "$OVERVIEW" "$(pic_x 2990)" "$(pic_y 1990)" mouseup 1 || fail "mouseup failed"
# Bars at their ends (2466, 1602): the red block at view (134 .. 334, 98 .. 298).
expect_colour $((8 + 234)) $((32 + 198)) '#C00000'
shot overview-dragged

step "key 1 goes back to point 1"
focus "$MAIN"
keys 1
# Point 1 at map (300, 200) stands in the view's middle (267, 199): bars at 33, 1.
expect_colour $((8 + 267)) $((32 + 199)) '#FF00FF'
expect_colour $((8 + 267 + 30)) $((32 + 199)) '#F3EEDF'

step "the overview closes with the main window"
geometry "$MAIN"
click "$MAIN" $((WIDTH - 112 + 48)) $((HEIGHT - 36 + 12))   # Exit
for ((i = 0; i < 50; i++)); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.2; done
kill -0 "$APP_PID" 2>/dev/null && fail "the program did not end on Exit"
wait "$APP_PID"
rc=$?
APP_PID=""
[ "$rc" = 0 ] || fail "the program ended with exit code $rc"
log "PASS; screenshots in $SHOTS"
exit 0
