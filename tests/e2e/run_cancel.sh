#!/usr/bin/env bash
# Long work in the real window, with real pointer and keys: a 200-megapixel
# map's load and its KMZ save show a progress window; "Abbrechen" there ends
# the load as a failed one ends (without a message) and the save leaving the
# old file and nothing else; Exit during either ends the process within a
# second; clicks on the map or the buttons during the load do nothing.
# Needs the picture maker (KK_BIGJPEG) built beside the program.
E2E_NAME=cancel
source "$(dirname "$0")/session.sh"
BIGJPEG=${KK_BIGJPEG:?KK_BIGJPEG must name the bigjpeg binary}
[ -x "$BIGJPEG" ] || { echo "FAIL: $BIGJPEG is not an executable"; exit 1; }

start_xvfb 1280x1024
mkdir -m 700 "$WORK/runtime"
MAPDIR="$WORK/karten"
mkdir -p "$MAPDIR"
PICTURE="$MAPDIR/gross.jpg"
KMZ="$MAPDIR/gross.kmz"
LOAD_TITLE='^Karte wird geladen$'
SAVE_TITLE='^KMZ-Datei wird geschrieben$'

step "making a 16000 x 12500 JPEG (200 megapixels)"
"$BIGJPEG" 16000 12500 "$PICTURE" || fail "could not make the picture"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

start() {
    step "starting the program ($1)"
    (cd "$WORK" && exec env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$WORK/runtime" "$PROG") \
        >"$WORK/app.log" 2>&1 &
    APP_PID=$!
    wait_window "$MAIN_TITLE" 30
    MAIN=$WIN
    sleep 1
    geometry "$MAIN"
}

# "Karte laden", the picture's name and Enter; the load's progress window appears.
begin_load() {
    step "loading the big map"
    geometry "$MAIN"
    click "$MAIN" $((WIDTH - 112 + 48)) $((HEIGHT - 68 + 12))
    wait_window "$OPEN_TITLE"
    focus "$WIN"
    type_text "$PICTURE"
    keys Return
    wait_window "$LOAD_TITLE" 30
    PROGRESS=$WIN
}

# Clicks "Abbrechen" in progress window $1 (titled $2); it must go within a second.
press_cancel() {
    xdotool search --onlyvisible --name "$2" >/dev/null 2>&1 ||
        fail "the work ended before \"Abbrechen\" could be pressed (too fast a machine for this picture?)"
    geometry "$1"
    xdotool mousemove --window "$1" $((WIDTH - 50)) $((HEIGHT - 22)) || fail "mousemove failed"
    sleep 0.3
    local t0 i
    t0=$(now_ms)
    xdotool click 1 || fail "click failed"
    for ((i = 0; i < 100; i++)); do
        xdotool search --onlyvisible --name "$2" >/dev/null 2>&1 || break
        sleep 0.02
    done
    local took=$(($(now_ms) - t0))
    log "  progress window gone $took ms after \"Abbrechen\""
    [ "$took" -le 1000 ] || fail "the work went on for $took ms after \"Abbrechen\""
}

# Clicks Exit; the process must be gone within a second, with exit code 0.
press_exit() {
    geometry "$MAIN"
    xdotool mousemove --window "$MAIN" $((WIDTH - 112 + 48)) $((HEIGHT - 36 + 12)) || fail "mousemove failed"
    sleep 0.3
    local t0 i
    t0=$(now_ms)
    xdotool click 1 || fail "click failed"
    for ((i = 0; i < 250; i++)); do
        kill -0 "$APP_PID" 2>/dev/null || break
        sleep 0.02
    done
    local took=$(($(now_ms) - t0))
    log "  process gone $took ms after Exit"
    kill -0 "$APP_PID" 2>/dev/null && fail "the program still runs $took ms after Exit"
    wait "$APP_PID"
    local rc=$?
    APP_PID=""
    [ "$rc" = 0 ] || fail "the program ended with exit code $rc"
    [ "$took" -le 1000 ] || fail "the program took $took ms to end on Exit"
}

# ------------------------------------------------------- the load ----
start "load cancelled"
begin_load
step "clicks on the map and on \"Karte laden\" during the load"
click "$MAIN" 300 200
click "$MAIN" $((WIDTH - 112 + 48)) $((HEIGHT - 68 + 12))
shot "load-progress"
step "\"Abbrechen\" during the load"
press_cancel "$PROGRESS" "$LOAD_TITLE"
sleep 1.5
shot "load-cancelled"
xdotool search --onlyvisible --name "$ENTRY_TITLE" >/dev/null 2>&1 &&
    fail "the click during the load became a point"
xdotool search --onlyvisible --name "$OPEN_TITLE" >/dev/null 2>&1 &&
    fail "\"Karte laden\" answered during the load"
no_message_box
# As after a failed load: the map area shows nothing of the picture (its
# paper colours), and "Karte laden" is gone.
geometry "$MAIN"
import -window root "$WORK/after.png" 2>/dev/null
paper=$(convert "$WORK/after.png" -crop "400x300+$((X + 8))+$((Y + 32))" +repage -depth 8 txt:- 2>/dev/null |
    grep -c ' #[C-F][0-9A-F][A-C][0-9A-F]' || true)
[ "$paper" -lt 100 ] || fail "the map area still shows $paper pixels of the picture"
step "Exit after the cancelled load"
press_exit

start "Exit during the load"
begin_load
step "Exit during the load"
press_exit

# ------------------------------------------------------- the KMZ save ----
# Two points of square pixels (a minute of longitude at 50.5° N is 0.64 of one of latitude).
printf '%s\n' '#CRS: EPSG:4326' 'mapX,mapY,sourceX,sourceY,enable,dX,dY,residual' \
    '8,50.5,100.5,-100.5,1' '8.0166666667,50.4833333333,258.5,-348.5,1' >"$PICTURE.points"
start "KMZ save"
begin_load
step "a click on the map during a load that ends"
click "$MAIN" 300 200
wait_gone "$LOAD_TITLE" 600
step "the points offered with the map taken"
answer_box "$INFO_TITLE"   # the offer; "Laden" is the default button
answer_box "$INFO_TITLE"   # how many were loaded
sleep 1
xdotool search --onlyvisible --name "$ENTRY_TITLE" >/dev/null 2>&1 &&
    fail "the click during the load became a point"
printf 'an older overlay\n' >"$KMZ"
cp "$KMZ" "$WORK/old.kmz"
ls -A "$MAPDIR" >"$WORK/before.ls"

# Ctrl+K, "Ja" to the overwrite question, and the save's progress window.
begin_save() {
    step "KMZ speichern"
    focus "$MAIN"
    keys ctrl+k
    wait_window "$CONFIRM_TITLE"
    focus "$WIN"
    keys Return
    wait_window "$SAVE_TITLE" 30
    PROGRESS=$WIN
}
unchanged() {
    cmp -s "$KMZ" "$WORK/old.kmz" || fail "the old KMZ file was changed ($1)"
    ls -A "$MAPDIR" >"$WORK/after.ls"
    diff "$WORK/before.ls" "$WORK/after.ls" || fail "files in the map's folder changed ($1)"
}
# The save of a 200 MP map takes only about two seconds on two free cores and
# the window shows after half a second: press at once, or the save may end first.
begin_save
step "\"Abbrechen\" during the save"
press_cancel "$PROGRESS" "$SAVE_TITLE"
no_message_box
unchanged "cancelled"
begin_save
step "Exit during the save"
press_exit
unchanged "ended by Exit"

log "PASS"
