#!/usr/bin/env bash
# A turned sheet straightened through the real window: five Gauß-Krüger points
# typed as on a map turned by half a degree clockwise, "Karte geraderichten …"
# from the map's right-click menu, then "tfw-File speichern". The copy lies
# beside the picture as a 24-bit BMP, the points came over with it, and the
# world file beside the copy is the calibration of the straight sheet: 1 m a
# pixel, north up, the sheet's middle where the turn puts it on the copy.
#
#   run_straighten.sh <path of kalibrieren> [folder for screenshots]
#
# Exit code 77 (skipped) only when Xvfb or xdotool is missing.
set -uo pipefail

E2E_NAME=straighten
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

start_xvfb 2400x1400
source "$(dirname "${BASH_SOURCE[0]}")/testmap.sh"

# The test map turned by 0.5° clockwise about its middle, on white.
convert "$PICTURE" -background white -virtual-pixel background -distort SRT "599.5,399.5 1 0.5" \
    -type TrueColor "BMP3:$PICTURE" || fail "could not turn the map"

# Map pixel (x, y) lies at client (8 + x, 32 + y). The coordinates are those
# of a map of 1 m a pixel turned by 0.5° clockwise about (600, 400), in whole metres.
POINTS=("100 100 5612996 3477897" "1100 120 5612984 3478898" "120 700 5612396 3477923"
        "1080 690 5612414 3478883" "600 400 5612700 3478400")
COPY="${PICTURE%.bmp}_genordet.bmp"
TFW="${PICTURE%.bmp}_genordet.tfw"

start_program "turned sheet"
step "choosing Gauss-Krueger"
choose_gk
load_map
timeout 10 xdotool windowsize --sync "$MAIN" 1400 900 || fail "windowsize failed"
sleep 1
for i in 0 1 2 3 4; do
    step "point $((i + 1))"
    gk_point ${POINTS[$i]}
done

step "the point table offers it too"
focus "$MAIN"
keys p
wait_window '^Passpunkte$'
TABLE=$WIN
sleep 1
geometry "$TABLE"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$SHOTS/straighten-table.png" 2>/dev/null

step "the right-click menu offers Karte geraderichten"
focus "$MAIN"
xdotool mousemove --window "$MAIN" 400 300 || fail "mousemove failed"
sleep 0.3
xdotool click 3 || fail "right click failed"
sleep 1
geometry "$MAIN"
import -window root -crop "700x600+$((X + 400))+$((Y + 200))" +repage "$SHOTS/straighten-menu.png" 2>/dev/null
# From the bottom: Tastenkürzel, GIS-Dateien speichern, Karte geraderichten.
keys Up Up Up Return
wait_file "$COPY"
sleep 2
no_message_box
[ "$(identify -format '%wx%h %[type]' "BMP:$COPY")" = "1208x812 TrueColor" ] ||
    fail "the copy is $(identify -format '%wx%h %[type]' "BMP:$COPY"), not a 1208x812 24-bit BMP"
[ "$(head -c 2 "$COPY")" = BM ] && [ "$(od -An -tu2 -j28 -N2 "$COPY" | tr -d ' ')" = 24 ] ||
    fail "the copy is not a 24-bit BMP"
shot "straightened"

step "tfw-File speichern writes the copy's calibration"
geometry "$MAIN"
click "$MAIN" $((WIDTH - 112 + 48)) $((HEIGHT - 68 + 12))
wait_window "$INFO_TITLE"
focus "$WIN"
keys Return
wait_file "$TFW"
log "  $(tr '\n' ' ' < "$TFW")"
# The straight sheet: 1 m a pixel; its middle (600, 400) lies on the copy at
# (604.004, 405.996), where Hochwert 5612700 and Rechtswert 3478400 stand.
awk 'NR == 1 { sx = $1 } NR == 4 { sy = $1 } NR == 5 { ox = $1 } NR == 6 { oy = $1 }
     function abs(v) { return v < 0 ? -v : v }
     END {
         if (abs(sx - 1) > 0.003 || abs(sy + 1) > 0.003) { print "scale " sx " " sy; exit 1 }
         if (abs(ox + 604.004 * sx - 3478400) > 1.5 || abs(oy + 405.996 * sy - 5612700) > 1.5) {
             print "offset " ox " " oy; exit 1 }
     }' "$TFW" || fail "the world file is not the straight sheet's calibration"
[ "$(sed -n 2p "$TFW")" = "0.00000000" ] && [ "$(sed -n 3p "$TFW")" = "0.00000000" ] ||
    fail "the world file has a rotation"
exit_program
log "PASS; screenshots in $SHOTS"
exit 0
