#!/bin/sh
# The History plot's tip as a user meets it: openbox on an Xvfb screen, four passes imported,
# the program started, Alt+H typed, and the real pointer moved by xdotool. On a plotted
# point the tip shows beside it; away from every point it goes.
#   history_tooltip_wm.sh PROGRAM REPORT
# REPORT is a saved report, copied with other dates to make the passes.
# Exits 77 (skipped) where Xvfb, openbox, xdotool or ImageMagick are not installed.
set -eu
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
report=$2
for tool in xvfb-run openbox xdotool xwininfo xprop import python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool not installed"; exit 77; }
done
find_window=$(cd "$(dirname "$0")/../../scripts" && pwd)/find_window.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/home"
history="$work/history.sqlite"
for day in 09 10 11 12; do
    sed "s/^Date: [0-9.]*/Date: $day.12.2026/" "$report" > "$work/pass-$day.txt"
done
QT_QPA_PLATFORM=offscreen "$program" --history-file "$history" import "$work"/pass-*.txt

# Where the battery's second point is, in the window's pixels: its marker is a disc of the
# line's colour (31, 71, 136), wider than any stroke of the axis's labels in that colour,
# and in a row with the other three.
cat > "$work/second_point.py" <<'PYTHON'
import sys
data = open(sys.argv[1], "rb").read()
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace():
        at += 1
    if data[at:at + 1] == b"#":
        at = data.index(b"\n", at)
        continue
    start = at
    while not data[at:at + 1].isspace():
        at += 1
    fields.append(data[start:at])
at += 1
width, height = int(fields[1]), int(fields[2])
if int(fields[3]) != 255:
    sys.exit("not an 8-bit picture")
def coloured(x, y):
    r, g, b = data[at + 3 * (width * y + x): at + 3 * (width * y + x) + 3]
    return abs(r - 31) < 12 and abs(g - 71) < 12 and abs(b - 136) < 12
blocks = [(x, y) for y in range(height - 3) for x in range(width - 3)
          if all(coloured(x + i, y + j) for i in range(4) for j in range(4))]
clusters = []
for x, y in sorted(blocks):
    if clusters and x - clusters[-1][-1][0] <= 10 and abs(y - clusters[-1][-1][1]) <= 10:
        clusters[-1].append((x, y))
    else:
        clusters.append([(x, y)])
centres = [(round(sum(x for x, _ in c) / len(c)) + 2, round(sum(y for _, y in c) / len(c)) + 2)
           for c in clusters]
# The four passes read the same: their markers lie in a row, the legend's apart from it.
row = max(centres, key=lambda c: sum(abs(c[1] - o[1]) <= 3 for o in centres))
points = sorted(c for c in centres if abs(c[1] - row[1]) <= 3)
if len(points) < 4:
    sys.exit("not the four passes' markers in a row: %s" % centres)
print(*points[1])
PYTHON

cat > "$work/run.sh" <<SCRIPT
set -eu
cd "$work"
# The X server of xvfb-run, whatever platform the caller's environment names.
export QT_QPA_PLATFORM=xcb
openbox >/dev/null 2>&1 &
wm=\$!
sleep 1
"$program" --history-file "$history" >"$work/program.log" 2>&1 &
pid=\$!
trap 'kill \$pid \$wm 2>/dev/null || true' EXIT
find_window() { sh "$find_window" "\$1"; }
main=\$(find_window "Kovtel CW Telemetry Decoder") || { echo "the main window did not show"; exit 1; }
sleep 1
xdotool windowactivate --sync "\$main"
xdotool key --window "\$main" alt+h
history=\$(find_window "^History\\\$") || { echo "History did not open"; exit 1; }
sleep 2
# Qt marks its tips as tooltips for the window manager; the mapped one, with its place.
tip() {
    for id in \$(xwininfo -root -children | awk '/^ +0x/ {print \$1}'); do
        xprop -id "\$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q TOOLTIP || continue
        xwininfo -id "\$id" | grep -q IsViewable || continue
        xwininfo -id "\$id" | awk '/Absolute upper-left X/ {x = \$NF} /Absolute upper-left Y/ {y = \$NF}
            END {print x, y}'
        return 0
    done
    return 1
}
wait_tip() {
    for _ in \$(seq 20); do
        if where=\$(tip); then [ "\$1" = shown ] && { echo "\$where"; return 0; }
        else [ "\$1" = gone ] && return 0; fi
        sleep 0.1
    done
    return 1
}
origin=\$(xwininfo -id "\$history" | awk '/Absolute upper-left X/ {x = \$NF} /Absolute upper-left Y/ {y = \$NF}
    END {print x, y}')
import -depth 8 -window "\$history" "$work/history.ppm"
set -- \$(python3 "$work/second_point.py" "$work/history.ppm") \$origin
x=\$((\$1 + \$3)) y=\$((\$2 + \$4))
echo "second point at \$x,\$y"
xdotool mousemove \$x \$((y - 40))
sleep 0.5
wait_tip gone || { echo "FAIL: a tip shows 40 pixels away from the line"; exit 1; }
xdotool mousemove \$x \$y
where=\$(wait_tip shown) || { echo "FAIL: no tip on the second point"; exit 1; }
echo "tip at \$where"
set -- \$where
dx=\$((\$1 - x)) dy=\$((\$2 - y))
[ \$dx -ge -2 ] && [ \$dx -le 40 ] && [ \$dy -ge -2 ] && [ \$dy -le 40 ] \
    || { echo "FAIL: the tip is not beside the point"; exit 1; }
import -window root "$work/screen.png" 2>/dev/null || true
xdotool mousemove \$x \$((y - 40))
wait_tip gone || { echo "FAIL: the tip stays when the pointer leaves the point"; exit 1; }
echo "PASS: the tip shows on the point and goes away from it"
SCRIPT

status=0
xvfb-run -a -s "-screen 0 1280x800x24" sh "$work/run.sh" || status=$?
[ -n "${KOVTEL_KEEP_SCREENSHOT:-}" ] && [ -f "$work/screen.png" ] \
    && cp "$work/screen.png" "$KOVTEL_KEEP_SCREENSHOT"
exit $status
