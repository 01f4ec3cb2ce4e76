#!/usr/bin/env bash
# Takes the README's screenshot of the overview beside a calibrated big map
# on a virtual X server: two WGS-84 points far apart, found through the
# overview, and the pointer over the map so that its coordinates show.
#
#   docs/overview-screenshot.sh <path of kalibrieren> <map picture> [output file]
set -euo pipefail

PROG=$(realpath "${1:?path of the kalibrieren binary}")
MAP=$(realpath "${2:?map picture}")
OUT=$(realpath -m "${3:-$(dirname "$0")/overview.png}")

RUN=$(mktemp -d)
XVFB_PID="" APP_PID=""
cleanup() {
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    wait 2>/dev/null || true
    rm -rf "$RUN"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$RUN/display" 2>/dev/null &
XVFB_PID=$!
for _ in $(seq 100); do [ -s "$RUN/display" ] && break; sleep 0.1; done
export DISPLAY=":$(tr -dc '0-9' <"$RUN/display")"
mkdir -m 700 "$RUN/runtime"
env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$RUN/runtime" "$PROG" >"$RUN/app.log" 2>&1 &
APP_PID=$!

win() { for _ in $(seq 300); do w=$(xdotool search --onlyvisible --name "$1" | head -n 1) && [ -n "$w" ] && { echo "$w"; return; }; sleep 0.2; done; exit 1; }
gone() { for _ in $(seq 300); do xdotool search --onlyvisible --name "$1" >/dev/null || return 0; sleep 0.2; done; }
click() { xdotool mousemove --window "$1" "$2" "$3"; sleep 0.3; xdotool click 1; sleep 0.5; }
point() {  # window, x, y, six numbers
    click "$1" "$2" "$3"
    local e; e=$(win '^Eingabe der Koodinaten')
    xdotool windowfocus --sync "$e"; sleep 0.3
    shift 3
    for v in "$@"; do xdotool key Tab; xdotool type --delay 30 -- "$v"; done
    click "$e" 376 140
    gone '^Eingabe der Koodinaten'
}

MAIN=$(win '^Kalibrieren von Bitmap-Karten')
sleep 1
xdotool windowsize --sync "$MAIN" 900 640; sleep 0.5
click "$MAIN" $((900 - 112 + 48)) $((640 - 68 + 12))   # "Karte laden"
D=$(win 'ffnen$'); xdotool windowfocus --sync "$D"; sleep 0.3
xdotool type --delay 20 -- "$MAP"; xdotool key Return
gone 'ffnen$'; sleep 3

point "$MAIN" 180 150 51 14 7 10 29 30
xdotool windowfocus --sync "$MAIN"; sleep 0.3; xdotool key u
O=$(win 'bersicht$'); sleep 1
eval "$(xdotool getwindowgeometry --shell "$O")"
click "$O" $((WIDTH * 9 / 10)) $((HEIGHT * 9 / 10))   # near the lower right corner
sleep 1
point "$MAIN" 500 400 51 2 59 10 51 1
xdotool windowfocus --sync "$MAIN"; sleep 0.3
click "$O" $((WIDTH * 6 / 10)) $((HEIGHT * 4 / 10)); sleep 1
xdotool mousemove --window "$MAIN" 420 300; sleep 1

eval "$(xdotool getwindowgeometry --shell "$MAIN")"; MX=$X MY=$Y MW=$WIDTH MH=$HEIGHT
eval "$(xdotool getwindowgeometry --shell "$O")"
right=$((X + WIDTH)); bottom=$(( MY + MH > Y + HEIGHT ? MY + MH : Y + HEIGHT ))
import -window root -crop "$((right - MX + 8))x$((bottom - MY + 8))+$((MX - 4))+$((MY - 4))" +repage "$OUT"
echo "written: $OUT"
