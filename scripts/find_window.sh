#!/bin/sh
# Waits up to 20 s for a visible X window whose title matches PATTERN (a regular expression,
# as xdotool takes it) and prints its id; exits 1, saying so, when none shows.
#   find_window.sh PATTERN
for _ in $(seq 100); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$found" ] && { echo "$found"; exit 0; }
    sleep 0.2
done
echo "no window \"$1\" showed" >&2
exit 1
