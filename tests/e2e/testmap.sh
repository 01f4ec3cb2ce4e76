# The generated 1200 x 800 test map and the helpers that start and stop the
# program on it; sourced by the run_*.sh scripts after session.sh and start_xvfb.

# -------------------------------------------------------------- the map ----
# 1200 x 800 pixels, a grid through the reference points (columns 100 + 128 k,
# rows 100 + 160 k) and a few shapes so that the screenshots read as a map.
mkdir -m 700 "$WORK/runtime"
MAPDIR="$WORK/karten 2024"
mkdir -p "$MAPDIR"
PICTURE="$MAPDIR/blatt 5716.bmp"
grid=""
for ((x = 100; x <= 1124; x += 128)); do grid+="line $x,0 $x,799 "; done
for ((y = 100; y <= 740; y += 160)); do grid+="line 0,$y 1199,$y "; done
# The river as single segments: ImageMagick 6 closes a stroked polyline.
river="" prev=""
for p in 0,340 120,300 240,292 360,330 480,390 600,422 720,410 840,370 960,320 1080,292 1199,300; do
    [ -n "$prev" ] && river+="line $prev $p "
    prev=$p
done
convert -size 1200x800 xc:'#f3eedf' \
    -fill '#cfe5bf' -stroke none -draw "ellipse 330,560 190,110 0,360" -draw "ellipse 900,190 150,80 0,360" \
    -fill none -stroke '#b9b2a0' -strokewidth 1 -draw "$grid" \
    -stroke '#5b9bd5' -strokewidth 7 -draw "stroke-linecap round $river" \
    -stroke '#c0504d' -strokewidth 3 -draw "line 40,760 1160,40" \
    -fill '#8a8a8a' -stroke none -draw "rectangle 660,470 712,500" -draw "rectangle 180,140 214,168" \
    -draw "rectangle 980,610 1020,640" \
    -fill black -draw "circle 100,100 100,103" -draw "circle 1124,740 1124,743" -draw "circle 612,420 612,423" \
    -type TrueColor "BMP3:$PICTURE" || fail "could not generate the map"
[ "$(identify -format '%wx%h' "$PICTURE")" = "1200x800" ] || fail "generated map has the wrong size"

# --------------------------------------------------------- shared steps ----
start_program() {  # name, optional VAR=value for the program's environment
    step "starting the program ($1)"
    (cd "$WORK" && exec env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$WORK/runtime" \
        ${2:+"$2"} "$PROG") >"$WORK/app.log" 2>&1 &
    APP_PID=$!
    wait_window "$MAIN_TITLE" 30
    MAIN=$WIN
    sleep 1
    geometry "$MAIN"
    [ "$WIDTH" = 686 ] && [ "$HEIGHT" = 458 ] || fail "main window is ${WIDTH}x${HEIGHT}, not 686x458"
}

# "Karte laden" and the file name typed into the picture dialog.
load_map() {
    step "loading the map"
    geometry "$MAIN"
    click "$MAIN" $((WIDTH - 112 + 48)) $((HEIGHT - 68 + 12))
    wait_window "$OPEN_TITLE"
    focus "$WIN"
    type_text "$PICTURE"
    shot "open-dialog"
    keys Return
    wait_gone "$OPEN_TITLE"
    no_message_box
}

# Click on the map at client position (x, y); the entry dialog opens.
open_entry() {
    click "$MAIN" "$1" "$2"
    wait_window "$ENTRY_TITLE"
    ENTRY=$WIN
    focus "$ENTRY"
}

close_entry() {
    wait_gone "$ENTRY_TITLE"
    no_message_box
}

# The written-file message: it must appear, and Enter on its OK button closes it.
acknowledge_written() {
    wait_window "$INFO_TITLE"
    local box=$WIN
    sleep 0.3
    shot "$1"
    focus "$box"
    keys Return
    wait_gone "$INFO_TITLE"
}

exit_program() {
    step "Exit"
    geometry "$MAIN"
    click "$MAIN" $((WIDTH - 112 + 48)) $((HEIGHT - 36 + 12))
    local i
    for ((i = 0; i < 50; i++)); do
        kill -0 "$APP_PID" 2>/dev/null || break
        sleep 0.2
    done
    kill -0 "$APP_PID" 2>/dev/null && fail "the program did not end on Exit"
    wait "$APP_PID"
    local rc=$?
    APP_PID=""
    [ "$rc" = 0 ] || fail "the program ended with exit code $rc"
}

# Gauß-Krüger in the main window's coordinate-system box.
choose_gk() {
    geometry "$MAIN"
    click "$MAIN" $((WIDTH - 112 + 48)) $((HEIGHT - 100 + 10))   # ComboBox1 opens its list
    keys Down Return
}

# A Gauß-Krüger point: a click on map pixel (x, y), at client (8 + x, 32 + y)
# once the window shows the whole map, then Hochwert and Rechtswert typed.
# The dialog's tab order is ButtonOK, ButtonAbbr, Hochwert, Rechtswert; the
# tab after the Rechtswert wraps round to ButtonOK, and Enter presses it.
gk_point() {  # map x, map y, Hochwert, Rechtswert
    open_entry $((8 + $1)) $((32 + $2))
    keys Tab Tab
    type_text "$3"
    keys Tab
    type_text "$4"
    keys Tab Return
    close_entry
}
