#!/bin/sh
# Takes a screenshot of the real main window (and, with "about", of both windows) under
# Xvfb, for the README and for looking at the window as an operator sees it.
#   sh scripts/screenshot.sh [OUTPUT.png] [about] [SCALE]
set -eu
out=${1:-docs/screenshot.png}
mode=${2:-main}
scale=${3:-1}
binary=${KOVTEL_BINARY:-build/default/ui/kovtel-decoder}
mkdir -p "$(dirname "$out")"

xvfb-run -a -s "-screen 0 1024x600x24" sh -c '
    QT_SCALE_FACTOR='"$scale"' "'"$binary"'" &
    pid=$!
    sleep 2
    if [ "'"$mode"'" = about ]; then
        # Alt+I opens the about window from the menu bar.
        xdotool key alt+i 2>/dev/null || true
        sleep 1
    fi
    import -window root "'"$out"'"
    kill $pid
'
echo "Wrote $out"
