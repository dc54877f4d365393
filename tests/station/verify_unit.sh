#!/bin/sh
# The station's service unit as systemd reads it: no unknown key, no bad value, and its
# ExecStart names the program. systemd looks for a bare program name in its own fixed
# folders, where the built program is not: the copy checked names the built one instead.
#   verify_unit.sh SYSTEMD_ANALYZE UNIT PROGRAM
set -eu
analyze=$1
unit=$2
program=$3
name=$(basename "$unit")
grep -q '^ExecStart=kovtel-decoder ' "$unit" || { echo "FAIL: ExecStart does not run kovtel-decoder"; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed "s#^ExecStart=kovtel-decoder #ExecStart=$program #" "$unit" >"$dir/$name"
status=0
said=$("$analyze" verify "$dir/$name" 2>&1) || status=$?
echo "$said"
if [ "$status" -ne 0 ] || [ -n "$said" ]; then
    echo "FAIL: systemd-analyze verify found fault with $name"
    exit 1
fi
echo "PASS: $name verifies"
