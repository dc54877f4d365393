#!/bin/sh
# Photographs the real program under Xvfb and openbox for the README, driven by keys as an
# operator drives it:
#   screenshot.png  the main window with a typical set of readings typed in;
#   history.png     the History window plotting three channels of different units over three
#                   months of passes, imported from reports the program wrote;
#   listen.png      the Listen window decoding a generated recording of the beacon.
#   sh scripts/screenshot.sh [FOLDER] [SCALE]
set -eu
folder=${1:-docs}
scale=${2:-1}
build=${KOVTEL_BUILD:-build/default}
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)
build=$(cd "$build" && pwd)
binary=$build/app/kovtel-decoder
scripts=$(cd "$(dirname "$0")" && pwd)
workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT

# Three months of passes, one a day: the battery, the board's current and a transmitter's
# temperature, each swinging at its own pace.
mkdir -p "$workdir/reports"
awk 'BEGIN {
    for (d = 0; d < 90; ++d) {
        ubs = 130 + 8 * sin(d / 6) + 2 * sin(d * 1.7)
        ibs = 165 + 40 * sin(d / 4 + 1)
        ttxa = 121 + 6 * sin(d / 15)
        printf "%d %d %d %d\n", d, ubs, ibs, ttxa
    }
}' | while read -r day ubs ibs ttxa; do
    report="$workdir/reports/pass-$day.txt"
    "$binary" decode KOVTEL "$ubs" "$ibs" 100 50 30 45 "$ttxa" 118 110 112 105 92 1A 3F ON OK \
        --report "$report" >/dev/null
    date=$(date -u -d "2026-09-01 + $day days" +%d.%m.%Y)
    sed -i "s/^Date: .*  Time: .*\r\$/Date: $date  Time: 0$((day % 10)):1$((day % 6)):00\r/" "$report"
done
"$binary" --history-file "$workdir/history.sqlite" import "$workdir"/reports/*.txt >/dev/null
"$build/generator/beacon_recording" "$workdir/beacon.wav" 2 8

cat > "$workdir/shoot.sh" <<SCRIPT
set -eu
cd "$workdir"
export QT_SCALE_FACTOR=$scale
# Recordings play at four times real time: the first frame is in after a quarter of a minute.
export KOVTEL_LISTEN_FILE_PACE=4
openbox >/dev/null 2>&1 &
find_window() { sh "$scripts/find_window.sh" "\$1"; }
# A user of its own for each picture: no settings, history or window places of the one
# taking them.
start() {
    rm -rf home config
    mkdir -p home config/Kovtel
    export HOME="$workdir/home" XDG_CONFIG_HOME="$workdir/config" XDG_DATA_HOME="$workdir/home"
    [ -z "\${1:-}" ] || printf '%s\n' "\$1" > "config/Kovtel/Kovtel CW Telemetry Decoder.conf"
    # The window manager places a new window by the pointer: the same place every time.
    xdotool mousemove 0 0
    "$binary" --history-file "$workdir/history.sqlite" >>program.log 2>&1 &
    pid=\$!
    main=\$(find_window "Kovtel CW Telemetry Decoder")
    sleep 1
    xdotool windowactivate --sync "\$main"
}

start
# The time box has the focus at start; nineteen Tabs lead to the first entry.
xdotool key --delay 20 --repeat 19 Tab
for reading in 135 123 100 50 12 7 125 118 97 103 120 190 1A OK 3 FE; do
    xdotool type --delay 30 "\$reading"
    xdotool key Tab
done
xdotool key Tab
sleep 0.5
import -window "\$main" "$folder/screenshot.png"
kill \$pid; wait \$pid 2>/dev/null || true

start
xdotool key --window "\$main" alt+h
history=\$(find_window "^History\\\$")
sleep 2
# Back from the first box to the list of channels: the battery is ticked; tick the board's
# current below it and the 435 MHz transmitter's temperature five further down.
xdotool key shift+Tab shift+Tab Down space Down Down Down Down Down space
sleep 2
import -window "\$history" "$folder/history.png"
kill \$pid; wait \$pid 2>/dev/null || true

start "[listen]
source=1
file=$workdir/beacon.wav
pace=1"
xdotool key --window "\$main" alt+l
listen=\$(find_window "^Listen\\\$")
sleep 1
xdotool key --window "\$listen" alt+s
sleep 20
import -window "\$listen" "$folder/listen.png"
kill \$pid; wait \$pid 2>/dev/null || true
SCRIPT

xvfb-run -a -s "-screen 0 2560x1440x24" sh "$workdir/shoot.sh"
echo "Wrote $folder/screenshot.png, $folder/history.png and $folder/listen.png"
