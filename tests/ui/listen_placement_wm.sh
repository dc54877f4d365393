#!/bin/sh
# Listen as a user opens it under a real window manager: openbox on a 1280x800 Xvfb screen,
# the program started, Alt+L typed, and the windows' frames read back from X. Listen must
# lie on the screen and leave the main window's Save and Exit buttons in sight.
#   listen_placement_wm.sh PROGRAM [WIDTHxHEIGHT]
# Exits 77 (skipped) where Xvfb, openbox or xdotool are not installed.
set -eu
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
screen=${2:-1280x800}
for tool in xvfb-run openbox xdotool xwininfo; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool not installed"; exit 77; }
done
find_window=$(cd "$(dirname "$0")/../../scripts" && pwd)/find_window.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/home"

cat > "$work/run.sh" <<SCRIPT
set -eu
cd "$work"
# The X server of xvfb-run, whatever platform the caller's environment names.
export QT_QPA_PLATFORM=xcb
export HOME="$work/home" XDG_CONFIG_HOME="$work/config"
openbox >/dev/null 2>&1 &
wm=\$!
sleep 1
"$program" >"$work/program.log" 2>&1 &
pid=\$!
trap 'kill \$pid \$wm 2>/dev/null || true' EXIT
main=\$(sh "$find_window" "Kovtel CW Telemetry Decoder") || { echo "the main window did not show"; exit 1; }
sleep 1
xdotool windowactivate --sync "\$main"
xdotool key --window "\$main" alt+l
listen=\$(sh "$find_window" "^Listen\$") || { echo "Listen did not open"; exit 1; }
sleep 1
# The frame as the window manager drew it: the client's place less its decoration.
frame() {
    xwininfo -id "\$1" | awk '
        /Absolute upper-left X/ {x = \$NF} /Absolute upper-left Y/ {y = \$NF}
        /Relative upper-left X/ {dx = \$NF} /Relative upper-left Y/ {dy = \$NF}
        /Width:/ {w = \$NF} /Height:/ {h = \$NF}
        END {print x - dx, y - dy, w + 2 * dx, h + dy + dx}'
}
client() {
    xwininfo -id "\$1" | awk '/Absolute upper-left X/ {x = \$NF} /Absolute upper-left Y/ {y = \$NF}
        /Width:/ {w = \$NF} /Height:/ {h = \$NF} END {print x, y, w, h}'
}
echo "main \$(frame "\$main")"
echo "mainclient \$(client "\$main")"
echo "listen \$(frame "\$listen")"
echo "root \$(xwininfo -root | awk '/Width:/ {w = \$NF} /Height:/ {h = \$NF} END {print w, h}')"
import -window root "$work/screen.png" 2>/dev/null || true
SCRIPT

xvfb-run -a -s "-screen 0 ${screen}x24" sh "$work/run.sh" > "$work/geometry.txt"
cat "$work/geometry.txt"
[ -n "${KOVTEL_KEEP_SCREENSHOT:-}" ] && cp "$work/screen.png" "$KOVTEL_KEEP_SCREENSHOT"
# Save and Exit sit side by side at the bottom right of the main window's 714x370 client
# (its menu bar above): from 568 to 697 across, 58 to 33 pixels above the client's bottom.
awk '
    $1 == "mainclient" {bx1 = $2 + 568; bx2 = $2 + 697; by1 = $3 + $5 - 58; by2 = $3 + $5 - 33}
    $1 == "listen" {lx1 = $2; ly1 = $3; lx2 = $2 + $4; ly2 = $3 + $5}
    $1 == "root" {rw = $2; rh = $3}
    END {
        bad = 0
        if (lx1 < 0 || ly1 < 0 || lx2 > rw || ly2 > rh) {print "FAIL: Listen runs past the screen"; bad = 1}
        if (lx1 < bx2 && bx1 < lx2 && ly1 < by2 && by1 < ly2) {print "FAIL: Listen covers Save or Exit"; bad = 1}
        if (!bad) print "PASS: Listen on the screen, Save and Exit in sight"
        exit bad
    }' "$work/geometry.txt"
