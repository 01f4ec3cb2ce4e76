#!/usr/bin/env bash
# Takes the README's screenshots of the built program on a virtual X server:
# a Gauss-Krüger calibration of a generated hiking map with three points.
#
#   docs/screenshots.sh <path of kalibrieren> <scale factor 1 or 2> <map folder> [output folder]
#
# The window shows the map's path above the map, so pick a folder a user
# would have (it must not exist yet; it is removed afterwards).
# Factor 1 writes main-window.png, picture-dialog.png, loaded-map.png and
# calibrated-map.png; factor 2 writes calibrated-map-x2.png.
set -euo pipefail

PROG=$(realpath "${1:?path of the kalibrieren binary}")
S=${2:?scale factor}
MAPDIR=${3:?map folder}
OUT=$(realpath "${4:-$(dirname "$0")}")
[ ! -e "$MAPDIR" ] || { echo "$MAPDIR exists already" >&2; exit 1; }

RUN=$(mktemp -d)
XVFB_PID="" APP_PID=""
cleanup() {
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    wait 2>/dev/null || true
    rm -rf "$RUN" "$MAPDIR"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 $((1600 * S))x$((1200 * S))x24 -nolisten tcp 3>"$RUN/display" 2>/dev/null &
XVFB_PID=$!
for _ in $(seq 100); do [ -s "$RUN/display" ] && break; sleep 0.1; done
export DISPLAY=":$(tr -dc '0-9' <"$RUN/display")"

# A hiking map sheet, 1200 x 800: woods, a lake, contour lines, a road and
# the kilometre grid that the reference points sit on.
mkdir -p "$MAPDIR"
MAP="$MAPDIR/blatt 4229 Brocken.jpg"
grid=""
for ((x = 100; x <= 1124; x += 128)); do grid+="line $x,0 $x,799 "; done
for ((y = 100; y <= 740; y += 160)); do grid+="line 0,$y 1199,$y "; done
convert -size 1200x800 xc:'#f6f2e4' \
    -fill '#c9e2b3' -stroke none -draw "ellipse 260,560 230,150 0,360" -draw "ellipse 930,210 200,120 0,360" \
    -fill none -stroke '#c9a27a' -strokewidth 2 \
    -draw "ellipse 620,330 90,60 0,360" -draw "ellipse 620,330 150,100 0,360" -draw "ellipse 620,330 210,140 0,360" \
    -fill '#9cc7ea' -stroke '#4a8cc9' -strokewidth 2 -draw "ellipse 330,230 80,45 0,360" \
    -fill none -stroke '#b4aa96' -strokewidth 1 -draw "$grid" \
    -stroke '#d9534f' -strokewidth 5 -draw "path 'M -20,700 C 400,520 700,760 1220,380 L 1220,900 L -20,900'" \
    -stroke '#555555' -strokewidth 2 -draw "path 'M 60,60 C 300,160 500,40 800,120 S 1100,300 1180,260'" \
    -quality 92 "$MAP"

(cd "$MAPDIR" && exec env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$S" XDG_RUNTIME_DIR="$RUN" "$PROG") >"$RUN/app.log" 2>&1 &
APP_PID=$!

window() {  # sets WIN to the visible window titled like $1
    for _ in $(seq 100); do
        WIN=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) && [ -n "$WIN" ] && return 0
        sleep 0.2
    done
    echo "no window /$1/" >&2
    exit 1
}
gone() { for _ in $(seq 100); do xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0; sleep 0.2; done; }
# Click at window units (x, y) of the main window.
click() { xdotool mousemove --window "$MAIN" $(($1 * S)) $(($2 * S)); sleep 0.3; xdotool click 1; sleep 0.5; }
# Click on picture pixel (x, y) of an unscrolled map: the map starts at (8, 32) window units.
click_map() { xdotool mousemove --window "$MAIN" $((8 * S + $1)) $((32 * S + $2)); sleep 0.3; xdotool click 1; sleep 0.5; }
shot() { sleep 0.8; import -window "$1" "$OUT/$2"; echo "wrote $OUT/$2"; }
keys() { xdotool key --delay 60 "$@"; sleep 0.3; }

window '^Kalibrieren von Bitmap-Karten'
MAIN=$WIN
sleep 1
[ "$S" = 1 ] && shot "$MAIN" main-window.png

# Gauß-Krüger in the selector, then "Karte laden" with the file name typed.
click $((686 - 112 + 48)) $((458 - 100 + 10))
keys Down Return
click $((686 - 112 + 48)) $((458 - 68 + 12))
window 'ffnen$'
DIALOG=$WIN
xdotool windowfocus --sync "$DIALOG"
# The dialog opens in the map's folder; its one file, chosen, shows its preview.
sleep 0.5
xdotool mousemove --window "$DIALOG" $((60 * S)) $((71 * S))
sleep 0.3
xdotool click 1
sleep 1
[ "$S" = 1 ] && shot "$DIALOG" picture-dialog.png
keys Return
gone 'ffnen$'
xdotool mousemove --window "$MAIN" $((8 * S + 300)) $((32 * S + 200))
[ "$S" = 1 ] && shot "$MAIN" loaded-map.png

# Large enough for the whole map: 1200 x 800 picture pixels plus the margins.
xdotool windowsize --sync "$MAIN" $((1200 + 152 * S + 40)) $((800 + 60 * S + 40))
sleep 1
point() {  # picture x, y, Hochwert, Rechtswert
    click_map "$1" "$2"
    window '^Eingabe der Koodinaten'
    xdotool windowfocus --sync "$WIN"
    keys Tab Tab
    xdotool type --delay 30 -- "$3"
    keys Tab
    xdotool type --delay 30 -- "$4"
    keys Tab Return
    gone '^Eingabe der Koodinaten'
}
point 100 100 5743000 4418000
point 1124 740 5742360 4420048
point 612 420 5742650 4419054
xdotool mousemove --window "$MAIN" $((8 * S + 612)) $((32 * S + 420))
if [ "$S" = 1 ]; then shot "$MAIN" calibrated-map.png; else shot "$MAIN" calibrated-map-x$S.png; fi
# The loupe (key L) over point 3, one device pixel off its centre; the map
# area around it is enough to show.
if [ "$S" != 1 ]; then
    xdotool windowfocus --sync "$MAIN"
    xdotool mousemove --window "$MAIN" $((8 * S + 611)) $((32 * S + 417))
    keys l
    sleep 0.8
    import -window "$MAIN" -crop $((420 * S))x$((260 * S))+$((8 * S + 611 - 200 * S))+$((32 * S + 417 - 60 * S)) +repage \
        "$OUT/loupe-x$S.png"
    echo "wrote $OUT/loupe-x$S.png"
fi
