#!/usr/bin/env bash
# A big map's first screen in the real window, through the picture dialog as
# a user opens it: soon after Enter the map area shows the picture's top left
# while the rest still loads. For a baseline JPEG those are the final pixels;
# for a progressive one a coarse first look, which the finished load replaces.
# Needs the screen probe (KK_SCREENPROBE) built beside the program.
E2E_NAME=firstscreen
source "$(dirname "$0")/session.sh"
PROBE=${KK_SCREENPROBE:?KK_SCREENPROBE must name the screenprobe binary}
[ -x "$PROBE" ] || { echo "FAIL: $PROBE is not an executable"; exit 1; }
command -v compare >/dev/null 2>&1 || { echo "FAIL: ImageMagick (compare) is needed"; exit 1; }

start_xvfb 1920x1200
mkdir -m 700 "$WORK/runtime"

step "making an 8000 x 6000 map, baseline and progressive"
grid=""
for ((x = 125; x < 8000; x += 250)); do grid+="line $x,0 $x,5999 "; done
for ((y = 125; y < 6000; y += 250)); do grid+="line 0,$y 7999,$y "; done
# Coloured everywhere, as the probe looks for colour; the grid makes every block differ.
convert -size 8000x6000 gradient:'#d07030-#30a0d0' -fill none -stroke '#802060' -strokewidth 3 -draw "$grid" \
    -depth 8 "$WORK/map.ppm" || fail "could not make the map"
convert "$WORK/map.ppm" -sampling-factor 2x2 -quality 90 "$WORK/gross.jpg" || fail "no baseline JPEG"
convert "$WORK/map.ppm" -sampling-factor 2x2 -quality 90 -interlace Plane "$WORK/fortschreitend.jpg" ||
    fail "no progressive JPEG"
rm -f "$WORK/map.ppm"

# Opens $1 through the dialog in a 1920 x 1200 window and watches the map area
# from Enter on; sets FIRST and SETTLED (ms) and leaves first.png and last.png in $2.
open_and_watch() {
    local picture=$1 out=$2 i
    mkdir -p "$out"
    step "starting the program for $(basename "$picture")"
    (cd "$WORK" && exec env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$WORK/runtime" "$PROG") \
        >"$WORK/app.log" 2>&1 &
    APP_PID=$!
    wait_window "$MAIN_TITLE" 30
    MAIN=$WIN
    xdotool windowmove --sync "$MAIN" 0 0 windowsize --sync "$MAIN" 1920 1200 2>/dev/null
    sleep 1
    geometry "$MAIN"
    [ "$WIDTH" = 1920 ] && [ "$HEIGHT" = 1200 ] || fail "main window is ${WIDTH}x${HEIGHT}, not 1920x1200"

    step "typing $(basename "$picture") into the picture dialog"
    click "$MAIN" $((WIDTH - 112 + 48)) $((HEIGHT - 68 + 12))   # "Karte laden"
    wait_window "$OPEN_TITLE"
    focus "$WIN"
    type_text "$picture"
    sleep 0.5

    step "Enter, and the map area watched"
    rm -f "$WORK/go"
    mkfifo "$WORK/go"
    # The map area: client (8, 32), the window's size less the button column
    # and the label row; the load's end: "Karte laden" goes. Each load may take
    # a third of the run's time.
    "$PROBE" $((X + 8)) $((Y + 32)) $((WIDTH - 152)) $((HEIGHT - 60)) $((E2E_SECONDS * 1000 / 3)) "$out" \
        $((X + WIDTH - 112)) $((Y + HEIGHT - 68)) 97 25 <"$WORK/go" >"$WORK/probe.out" &
    local probe=$!
    exec 5>"$WORK/go"
    for ((i = 0; i < 100; i++)); do grep -q ready "$WORK/probe.out" 2>/dev/null && break; sleep 0.1; done
    grep -q ready "$WORK/probe.out" || fail "the screen probe did not start"
    xdotool key Return
    echo go >&5
    exec 5>&-
    wait "$probe" || { cat "$WORK/probe.out"; fail "no map showed in the map area, or the load did not end"; }
    FIRST=$(sed -n 's/.*first_ms=\([0-9-]*\).*/\1/p' "$WORK/probe.out")
    SETTLED=$(sed -n 's/.*settled_ms=\([0-9-]*\).*/\1/p' "$WORK/probe.out")
    log "  first screen after $FIRST ms, last change after $SETTLED ms"
    no_message_box
    shot "$(basename "$picture" .jpg)-loaded"
    kill "$APP_PID" 2>/dev/null
    wait "$APP_PID" 2>/dev/null
    APP_PID=""
}

# Differing pixels of two pictures (ImageMagick's absolute error count).
differing() { compare -metric AE "$1" "$2" null: 2>&1 | sed 's/ .*//'; }

open_and_watch "$WORK/gross.jpg" "$SHOTS/baseline"
# Generous: this checks that the first screen comes early, not how fast a quiet machine is.
[ "$FIRST" -le 3000 ] || fail "the baseline map's first screen took $FIRST ms"
n=$(differing "$SHOTS/baseline/first.png" "$SHOTS/baseline/last.png")
[ "$n" = 0 ] || fail "the baseline first screen differs from the loaded map in $n pixels"

open_and_watch "$WORK/fortschreitend.jpg" "$SHOTS/progressive"
[ "$FIRST" -le 3000 ] || fail "the progressive map's first look took $FIRST ms"
[ "$SETTLED" -gt "$FIRST" ] || fail "the progressive map's first look was not replaced by the loaded map"
# Early in the load, not once libjpeg has read the first scan for the whole picture
# (which came at 680 of 806 ms on a quiet machine).
[ $((FIRST * 2)) -le "$SETTLED" ] || fail "the progressive first look came late in the load ($FIRST of $SETTLED ms)"
n=$(differing "$SHOTS/progressive/first.png" "$SHOTS/progressive/last.png")
[ "$n" != 0 ] || fail "the progressive first look already had the final pixels"
# Coarse, yet the same map: the mean difference stays small (normalised to 0..1).
mae=$(compare -metric MAE "$SHOTS/progressive/first.png" "$SHOTS/progressive/last.png" null: 2>&1 |
    sed -n 's/.*(\([0-9.e+-]*\)).*/\1/p')
awk -v m="$mae" 'BEGIN { exit !(m != "" && m < 0.05) }' ||
    fail "the progressive first look is too far from the map (mean error $mae)"

log "PASS"
