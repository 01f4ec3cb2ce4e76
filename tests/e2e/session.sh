# What the end-to-end runs share: tool checks, a scratch folder with clean-up
# and a watchdog, logging, screenshots, window and pixel helpers. Sourced by
# the run_*.sh scripts after they set E2E_NAME (the scratch folder's and the
# default screenshot folder's name); takes their arguments: <program> [shots].
# Sets E2E_SECONDS, the time the run has.

PROG=${1:?path of the kalibrieren binary}
SHOTS=${2:-$PWD/$E2E_NAME-shots}

for tool in Xvfb xdotool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIPPED: $tool is not installed (apt-get install xvfb xdotool)"
        exit 77
    fi
done
for tool in convert import; do
    command -v "$tool" >/dev/null 2>&1 || { echo "FAIL: ImageMagick ($tool) is needed"; exit 1; }
done
[ -x "$PROG" ] || { echo "FAIL: $PROG is not an executable"; exit 1; }
PROG=$(realpath "$PROG")

# Titles of the program's windows (regular expressions for xdotool).
MAIN_TITLE='^Kalibrieren von Bitmap-Karten'
OPEN_TITLE='ffnen$'                                 # "Öffnen"
ENTRY_TITLE='^Eingabe der Koodinaten eines Kartenpunkts$'
INFO_TITLE='^Kalibrieren von Karten f.*r Quendal$'  # messages and error boxes
CONFIRM_TITLE='berschreiben best'                   # "Überschreiben bestätigen"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kk $E2E_NAME.XXXXXX")   # a blank in the folder name on purpose
XVFB_PID=""
APP_PID=""
WATCHDOG_PID=""
cleanup() {
    [ -n "$WATCHDOG_PID" ] && kill "$WATCHDOG_PID" 2>/dev/null
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'echo "FAIL: interrupted or out of time"; exit 1' INT TERM
# Ends the run before ctest's own timeout would kill this shell without its
# clean-up and leave the X server and the program behind: ctest hands its
# timeout over as KK_E2E_TIMEOUT. The watchdog's own sleep goes with it.
E2E_SECONDS=$(( ${KK_E2E_TIMEOUT:-300} - 20 ))
(
    trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
    sleep "$E2E_SECONDS" &
    sleeper=$!
    wait "$sleeper" && kill -TERM $$
) >/dev/null 2>&1 &
WATCHDOG_PID=$!

rm -rf "$SHOTS"
mkdir -p "$SHOTS"
SHOT_NO=0
STEP="start"

log() { echo "[e2e] $*"; }

shot() {
    SHOT_NO=$((SHOT_NO + 1))
    local file
    file=$(printf '%s/%02d-%s.png' "$SHOTS" "$SHOT_NO" "$1")
    import -window root "$file" 2>/dev/null
}

fail() {
    echo "FAIL ($STEP): $*"
    shot "failure"
    if [ -s "$WORK/app.log" ]; then
        echo "--- program output ---"
        cat "$WORK/app.log"
    fi
    echo "Screenshots: $SHOTS"
    exit 1
}

step() {
    STEP=$1
    log "$STEP"
    if [ -n "$APP_PID" ] && ! kill -0 "$APP_PID" 2>/dev/null; then
        APP_PID=""
        fail "the program has ended unexpectedly"
    fi
}

# Sets WIN to the visible window whose title matches $1, waiting up to $2 seconds.
wait_window() {
    local i
    for ((i = 0; i < ${2:-20} * 5; i++)); do
        WIN=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
        [ -n "$WIN" ] && return 0
        if [ -n "$APP_PID" ] && ! kill -0 "$APP_PID" 2>/dev/null; then
            APP_PID=""
            fail "the program has ended unexpectedly"
        fi
        sleep 0.2
    done
    fail "no window titled /$1/ appeared"
}

wait_gone() {
    local i
    for ((i = 0; i < ${2:-100}; i++)); do
        xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
        sleep 0.2
    done
    fail "window /$1/ did not close"
}

# Fails when an error or information box is open where none is expected.
# Return on the box titled $1 once it is there (screenshot $2 first, when
# named); waits for that box itself to go, since the next one may follow under
# the same title at once.
answer_box() {
    wait_window "$1"
    local box=$WIN i
    sleep 0.3
    [ -z "${2:-}" ] || shot "$2"
    focus "$box"
    keys Return
    for ((i = 0; i < 100; i++)); do
        xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -qx "$box" || return 0
        sleep 0.2
    done
    fail "box /$1/ did not close"
}

no_message_box() {
    sleep 0.5
    if xdotool search --onlyvisible --name "$INFO_TITLE" >/dev/null 2>&1; then
        shot "unexpected-message-box"
        fail "an unexpected message box is open"
    fi
}

focus() {
    timeout 10 xdotool windowfocus --sync "$1" || fail "cannot focus window $1"
    sleep 0.3
}

# Left click at client position (x, y) of window $1; the move comes first so
# that the program sees the pointer arrive there.
click() {
    xdotool mousemove --window "$1" "$2" "$3" || fail "mousemove failed"
    sleep 0.3
    xdotool click 1 || fail "click failed"
    sleep 0.4
}

keys() { xdotool key --delay 60 "$@" || fail "key $* failed"; sleep 0.3; }
type_text() { xdotool type --delay 40 -- "$1" || fail "typing failed"; sleep 0.3; }

# Sets X, Y, WIDTH, HEIGHT of window $1 (its client area: there is no frame).
geometry() {
    eval "$(xdotool getwindowgeometry --shell "$1")" || fail "no geometry for window $1"
}

wait_file() {
    local i
    for ((i = 0; i < ${2:-50}; i++)); do
        [ -s "$1" ] && return 0
        sleep 0.2
    done
    fail "file $1 was not written"
}

expect_bytes() {  # file, expected file
    if ! cmp -s "$1" "$2"; then
        echo "--- expected ---"; od -c "$2"
        echo "--- written ---"; od -c "$1"
        fail "$(basename "$1") differs from the expected bytes"
    fi
    log "  $(basename "$1") matches ($(wc -c <"$1") bytes)"
}

# Number of pixels of colour $2 (#RRGGBB) in the box w x h at screen (x, y) of screenshot $1.
count_colour() {
    convert "$1" -crop "$4x$5+$2+$3" +repage -depth 8 txt:- 2>/dev/null | grep -ci " $6 " || true
}

# Waits for the map overlay: colour $1 within radius $4 of client position ($2, $3)
# of the main window, or, when $5 is "none", that colour absent there.
check_mark() {
    local colour=$1 cx=$2 cy=$3 r=$4 want=${5:-some} i n img
    geometry "$MAIN"
    for ((i = 0; i < 10; i++)); do
        img="$WORK/check.png"
        import -window root "$img" 2>/dev/null
        n=$(count_colour "$img" $((X + cx - r)) $((Y + cy - r)) $((2 * r + 1)) $((2 * r + 1)) "$colour")
        if [ "$want" = none ]; then [ "$n" -eq 0 ] && return 0; else [ "$n" -gt 0 ] && return 0; fi
        sleep 0.3
    done
    fail "overlay check: $colour ${want} expected around ($cx, $cy), found $n pixels"
}
FUCHSIA='#FF00FF'
LIME='#00FF00'

# Starts a virtual X server of the given size (WxH) and exports its DISPLAY.
start_xvfb() {
    step "starting Xvfb"
    # -displayfd lets the server pick a free display, so parallel runs cannot collide.
    # -noreset: without it the server resets when its last client goes (between
    # two program starts), and a program connecting meanwhile is refused.
    Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -noreset 3>"$WORK/display" >/dev/null 2>"$WORK/xvfb.log" &
    XVFB_PID=$!
    for ((i = 0; i < 100; i++)); do
        [ -s "$WORK/display" ] && break
        kill -0 "$XVFB_PID" 2>/dev/null || { cat "$WORK/xvfb.log"; fail "Xvfb did not start"; }
        sleep 0.1
    done
    DISPLAY_NO=$(tr -dc '0-9' <"$WORK/display")
    [ -n "$DISPLAY_NO" ] || fail "Xvfb did not report a display"
    export DISPLAY=":$DISPLAY_NO"
    for ((i = 0; i < 50; i++)); do
        xdotool getdisplaygeometry >/dev/null 2>&1 && break
        sleep 0.1
    done
    xdotool getdisplaygeometry >/dev/null 2>&1 || fail "display $DISPLAY does not answer"
    log "display $DISPLAY"
}
