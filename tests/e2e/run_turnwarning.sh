#!/usr/bin/env bash
# A turned sheet through the real window: five Gauß-Krüger points typed as on
# a map turned by half a degree clockwise; "P" opens the point table, whose
# notes show the turn in red while no row is marked: the turn blames no point.
#
#   run_turnwarning.sh <path of kalibrieren> [folder for screenshots]
#
# Exit code 77 (skipped) only when Xvfb or xdotool is missing.
set -uo pipefail

E2E_NAME=turnwarning
source "$(dirname "${BASH_SOURCE[0]}")/session.sh"

TABLE_TITLE='^Passpunkte$'
RED_TEXT='#C00000'
RED_ROW='#FFDEDE'

start_xvfb 2400x1400
source "$(dirname "${BASH_SOURCE[0]}")/testmap.sh"

# Map pixel (x, y) lies at client (8 + x, 32 + y). The coordinates are those
# of a map of 1 m a pixel turned by 0.5° clockwise about (600, 400), in whole metres.
POINTS=("100 100 5612996 3477897" "1100 120 5612984 3478898" "120 700 5612396 3477923"
        "1080 690 5612414 3478883" "600 400 5612700 3478400")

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

step "P opens the point table"
focus "$MAIN"
keys p
wait_window "$TABLE_TITLE"
TABLE=$WIN
sleep 1
geometry "$TABLE"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$SHOTS/point-table-turned.png" 2>/dev/null
shot "table-turned"
red=$(count_colour "$SHOTS/point-table-turned.png" 0 0 "$WIDTH" "$HEIGHT" "$RED_TEXT")
rows=$(count_colour "$SHOTS/point-table-turned.png" 0 0 "$WIDTH" "$HEIGHT" "$RED_ROW")
log "  red text pixels $red, red row pixels $rows"
[ "$red" -gt 50 ] || fail "no warning in red below the table"
[ "$rows" -eq 0 ] || fail "a row is marked red: the turn blames a point"
no_message_box
exit_program
log "PASS; screenshots in $SHOTS"
exit 0
