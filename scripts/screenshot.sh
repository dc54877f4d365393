#!/bin/sh
# Photographs the real program under Xvfb: the main window, its menu bar (Info, Listen and
# History) and a typical set of readings typed in. Used for the README and for looking at the
# windows as an operator sees them.
#   sh scripts/screenshot.sh [OUTPUT.png] [SCALE]
set -eu
out=${1:-docs/screenshot.png}
scale=${2:-1}
binary=${KOVTEL_BINARY:-build/default/app/kovtel-decoder}
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT

cat > "$workdir/shoot.sh" <<SCRIPT
set -eu
cd "$workdir"
# A user of its own: no settings, history or window places of the one taking the picture.
mkdir -p home config data
export HOME="$workdir/home" XDG_CONFIG_HOME="$workdir/config" XDG_DATA_HOME="$workdir/data"
QT_SCALE_FACTOR=$scale "$binary" &
pid=\$!
for _ in \$(seq 50); do
    xdotool search --name "Kovtel CW Telemetry Decoder" >/dev/null 2>&1 && break
    sleep 0.2
done
sleep 1
main=\$(xdotool search --name "Kovtel CW Telemetry Decoder" | head -n 1)
# The time box has the focus at start; nineteen Tabs lead to the first entry.
xdotool key --delay 20 --repeat 19 Tab
for reading in 135 123 100 50 12 7 125 118 97 103 120 190 1A OK 3 FE; do
    xdotool type --delay 30 "\$reading"
    xdotool key Tab
done
xdotool key Tab
sleep 0.5
import -window "\$main" "$out"
kill \$pid
SCRIPT

xvfb-run -a -s "-screen 0 1280x800x24" sh "$workdir/shoot.sh"
echo "Wrote $out"
