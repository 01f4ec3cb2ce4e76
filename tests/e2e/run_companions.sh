#!/usr/bin/env bash
# The point table and the overview as windows of the main window, under a
# real window manager (openbox) with real keys and pointer, on a screen of
# the size given (1280 x 1024 unless told): after the load the loupe's arrows move the
# pointer on both axes; a point typed wrong carries a red arrow toward its fit
# position; both companions open clear of the read-out and of each other,
# stay above the main window when it is clicked, and go with it when it is
# minimised; U, P, L, Ctrl+Z and Ctrl+Y work in each window, Esc in a
# companion and closing one give the keys back to the map.
#
#   KK_SCREEN=1280x1024 run_companions.sh <path of kalibrieren> [folder for screenshots]
#
# Exit code 77 (skipped) when Xvfb, xdotool or openbox is missing.
set -uo pipefail

E2E_NAME=companions
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"
command -v openbox >/dev/null 2>&1 || { echo "SKIPPED: openbox is not installed"; exit 77; }
command -v xprop >/dev/null 2>&1 || { echo "FAIL: xprop (x11-utils) is needed"; exit 1; }

TABLE_TITLE='^Passpunkte$'
OVERVIEW_TITLE='bersicht$'
RED='#FF0000'
LOUPE_FRAME='#404040'

# Under a window manager xdotool's geometry adds the frame's offset twice:
# the client area's place on the screen from xwininfo instead.
geometry() {
    local info
    info=$(xwininfo -id "$1" 2>/dev/null) || fail "no geometry for window $1"
    X=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
    Y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
    WIDTH=$(sed -n 's/.*Width: *//p' <<<"$info")
    HEIGHT=$(sed -n 's/.*Height: *//p' <<<"$info")
}

# The window manager, and a wait until it has taken the root window; a
# second try where the first one ended early (seen once in a while on a busy machine).
WM_PID=""
trap '[ -n "$WM_PID" ] && kill "$WM_PID" 2>/dev/null; cleanup' EXIT
start_openbox() {
    local try i
    for try in 1 2; do
        openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
        WM_PID=$!
        for ((i = 0; i < 150; i++)); do
            xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
            kill -0 "$WM_PID" 2>/dev/null || break
            sleep 0.2
        done
        log "openbox did not start (try $try):"
        cat "$WORK/openbox.log"
        kill "$WM_PID" 2>/dev/null
        wait "$WM_PID" 2>/dev/null
    done
    fail "openbox did not start"
}

# Sets FX, FY, FW, FH: window $1 with its frame.
frame() {
    geometry "$1"
    local ext
    ext=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ' ')
    local l=0 r=0 t=0 b=0
    [ -n "$ext" ] && IFS=, read -r l r t b <<<"$ext"
    FX=$((X - l)) FY=$((Y - t)) FW=$((WIDTH + l + r)) FH=$((HEIGHT + t + b))
}

overlaps() {  # x1 y1 w1 h1 x2 y2 w2 h2
    (($1 < $5 + $7 && $5 < $1 + $3 && $2 < $6 + $8 && $6 < $2 + $4))
}

# The frames of table and overview lie on the screen, apart, and clear of the
# main window's pointer read-out (client x from the Exit button's left, y 32 .. 104).
check_layout() {
    geometry "$MAIN"
    local rx=$((X + WIDTH - 110)) ry=$((Y + 32)) rw=110 rh=72
    frame "$TABLE"
    local t=("$FX" "$FY" "$FW" "$FH")
    frame "$OVERVIEW"
    local o=("$FX" "$FY" "$FW" "$FH")
    log "  $1: table ${t[2]}x${t[3]} at ${t[0]},${t[1]}; overview ${o[2]}x${o[3]} at ${o[0]},${o[1]}"
    overlaps "${t[@]}" "${o[@]}" && fail "$1: the table and the overview overlap"
    overlaps "${t[@]}" $rx $ry $rw $rh && fail "$1: the table covers the read-out"
    overlaps "${o[@]}" $rx $ry $rw $rh && fail "$1: the overview covers the read-out"
    local w
    for w in t o; do
        local -n r=$w
        ((r[0] >= 0 && r[1] >= 0 && r[0] + r[2] <= SCREEN_W && r[1] + r[3] <= SCREEN_H)) ||
            fail "$1: a companion leaves the screen"
    done
}

# Both companions are mapped and stacked above the main window.
check_above() {
    sleep 0.6
    local stack
    stack=$(xprop -root _NET_CLIENT_LIST_STACKING | sed -n 's/.*# //p' | tr -d ' ' | tr ',' '\n')
    local pos_main pos_table pos_over
    pos_main=$(grep -n -i -x "$(printf '0x%x' "$MAIN")" <<<"$stack" | cut -d: -f1)
    pos_table=$(grep -n -i -x "$(printf '0x%x' "$TABLE")" <<<"$stack" | cut -d: -f1)
    pos_over=$(grep -n -i -x "$(printf '0x%x' "$OVERVIEW")" <<<"$stack" | cut -d: -f1)
    [ -n "$pos_main" ] && [ -n "$pos_table" ] && [ -n "$pos_over" ] || fail "$1: a window is missing from the stacking list"
    ((pos_table > pos_main && pos_over > pos_main)) || fail "$1: a companion is below the main window ($stack)"
    xdotool search --onlyvisible --name "$TABLE_TITLE" >/dev/null || fail "$1: the table is not visible"
    xdotool search --onlyvisible --name "$OVERVIEW_TITLE" >/dev/null || fail "$1: the overview is not visible"
}

# With the loupe on and the pointer over the map: each arrow moves the pointer
# by one pixel the way it points.
check_arrows() {
    xdotool mousemove --window "$MAIN" $((8 + 200)) $((32 + 150)) || fail "mousemove failed"
    sleep 0.5
    local key dx dy X0 Y0 X Y SCREEN WINDOW arrow
    for arrow in "Right 1 0" "Down 0 1" "Left -1 0" "Up 0 -1"; do
        read -r key dx dy <<<"$arrow"
        eval "$(xdotool getmouselocation --shell)"
        X0=$X Y0=$Y
        keys "$key"
        eval "$(xdotool getmouselocation --shell)"
        [ $((X - X0)) = "$dx" ] && [ $((Y - Y0)) = "$dy" ] ||
            fail "$1: $key moved the pointer by $((X - X0)),$((Y - Y0)), not $dx,$dy"
    done
}

# The loupe's frame below right of a pointer resting on the map: shown or "none".
check_loupe() {
    xdotool mousemove --window "$MAIN" $((8 + 200)) $((32 + 150)) || fail "mousemove failed"
    sleep 0.2
    xdotool mousemove_relative 1 0 && sleep 0.2 && xdotool mousemove_relative -- -1 0
    sleep 0.5
    check_mark "$LOUPE_FRAME" $((8 + 200 + 1 + 16 + 80)) $((32 + 150 + 1 + 16)) 2 "${1:-some}"
}

activate() {
    timeout 10 xdotool windowactivate --sync "$1" >/dev/null 2>&1 || focus "$1"
    sleep 0.4
}

wait_active() {
    local i
    for ((i = 0; i < 25; i++)); do
        [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ] && return 0
        sleep 0.2
    done
    fail "$2"
}

source "$(dirname "${BASH_SOURCE[0]}")/testmap.sh"

# Map (x, y) is at client (8 + x, 32 + y); the view shows 534 x 398 of the
# 1200 x 800 map. Truth: Rechtswert 3477800 + 2 x, Hochwert 5613100 - y.
# Point 5 is typed 800 m too far east: its fit position lies right of the view.
# The first two lie diagonal: two in one row leave an axis without a scale.
POINTS=("100 100 5613000 3478000" "500 380 5612720 3478800" "500 100 5613000 3478800"
        "100 380 5612720 3478000" "300 240 5612860 3479200")

SIZE=${KK_SCREEN:-1280x1024}
{
    SCREEN_W=${SIZE%x*} SCREEN_H=${SIZE#*x}
    start_xvfb "$SIZE"
    start_openbox
    start_program "$SIZE"
    choose_gk
    load_map

    step "$SIZE: after the load the loupe's arrows move the pointer"
    keys l
    check_arrows "after the load"
    keys l

    for i in 0 1 2 3 4; do
        step "$SIZE: point $((i + 1))"
        gk_point ${POINTS[$i]}
    done
    step "$SIZE: the wrong point's cross points toward its fit position"
    check_mark "$RED" $((8 + 300 + 16)) $((32 + 240)) 2
    check_mark "$RED" $((8 + 300 - 16)) $((32 + 240)) 4 none
    check_mark "$RED" $((8 + 100 + 16)) $((32 + 100)) 6 none
    shot "$SIZE-off-view-arrow"

    step "$SIZE: P and U open the table and the overview"
    xdotool mousemove --window "$MAIN" $((8 + 60)) $((32 + 360))
    activate "$MAIN"
    keys p
    wait_window "$TABLE_TITLE"
    TABLE=$WIN
    activate "$MAIN"
    keys u
    wait_window "$OVERVIEW_TITLE"
    OVERVIEW=$WIN
    sleep 0.5
    check_layout "beside"
    check_above "opened"
    shot "$SIZE-companions"

    step "$SIZE: a click on the map and the dialog's cancel bury neither"
    open_entry $((8 + 420)) $((32 + 300))
    keys Tab Return   # ButtonAbbr
    close_entry
    check_above "after the coordinate dialog"
    click "$MAIN" 630 200   # the main window's empty column
    check_above "after a click into the main window"

    step "$SIZE: keys in the table"
    activate "$TABLE"
    keys u
    wait_gone "$OVERVIEW_TITLE"
    keys u
    wait_window "$OVERVIEW_TITLE"
    OVERVIEW=$WIN
    activate "$TABLE"
    keys ctrl+z   # takes back point 5: no arrow
    check_mark "$RED" $((8 + 300 + 16)) $((32 + 240)) 4 none
    keys ctrl+y
    check_mark "$RED" $((8 + 300 + 16)) $((32 + 240)) 2
    keys l
    check_loupe
    activate "$TABLE"
    keys p
    wait_gone "$TABLE_TITLE"
    wait_active "$MAIN" "closing the table did not give the keys back to the main window"
    check_arrows "after the table closed"

    step "$SIZE: keys in the overview"
    activate "$OVERVIEW"
    keys p
    wait_window "$TABLE_TITLE"
    TABLE=$WIN
    activate "$OVERVIEW"
    keys l
    check_loupe none
    activate "$OVERVIEW"
    keys l
    check_loupe
    activate "$OVERVIEW"
    keys Escape
    wait_active "$MAIN" "Esc in the overview did not give the keys back to the main window"
    check_arrows "after Esc in the overview"
    activate "$TABLE"
    keys Escape
    wait_active "$MAIN" "Esc in the table did not give the keys back to the main window"
    check_above "after Esc"

    step "$SIZE: the companions go and come with the main window"
    xdotool windowminimize --sync "$MAIN" || fail "windowminimize failed"
    sleep 1
    xdotool search --onlyvisible --name "$TABLE_TITLE" >/dev/null && fail "the table stays when the main window is minimised"
    xdotool search --onlyvisible --name "$OVERVIEW_TITLE" >/dev/null && fail "the overview stays when the main window is minimised"
    activate "$MAIN"
    wait_window "$TABLE_TITLE"
    wait_window "$OVERVIEW_TITLE"
    check_above "restored"

    step "$SIZE: the main window over the whole screen, the pointer low left"
    activate "$MAIN"
    keys p u
    wait_gone "$TABLE_TITLE"
    wait_gone "$OVERVIEW_TITLE"
    frame "$MAIN"
    timeout 10 xdotool windowmove --sync "$MAIN" 0 0 >/dev/null 2>&1
    timeout 10 xdotool windowsize --sync "$MAIN" $((SCREEN_W - FW + WIDTH)) $((SCREEN_H - FH + HEIGHT)) ||
        fail "windowsize failed"
    sleep 1
    geometry "$MAIN"
    xdotool mousemove --window "$MAIN" 60 $((HEIGHT - 80))
    keys p
    wait_window "$TABLE_TITLE"
    TABLE=$WIN
    activate "$MAIN"
    keys u
    wait_window "$OVERVIEW_TITLE"
    OVERVIEW=$WIN
    sleep 0.5
    check_layout "over the map"
    frame "$TABLE"
    ((FX + FW / 2 > SCREEN_W / 2 || FY + FH / 2 < SCREEN_H / 2)) || fail "the table opened where the pointer is"
    check_above "over the map"
    shot "$SIZE-full-screen"

    exit_program
    xdotool search --name "$TABLE_TITLE" >/dev/null 2>&1 && fail "the table outlived the program"
    kill "$WM_PID" 2>/dev/null
}
log "PASS; screenshots in $SHOTS"
exit 0
