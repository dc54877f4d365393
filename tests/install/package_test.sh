#!/bin/sh
# Builds the Debian package, checks that apt can resolve its dependencies on this system,
# unpacks it into a temporary directory and starts the unpacked program until its main
# window is shown.
#   sh package_test.sh CPACK BUILD_DIR WORK_DIR
# Nothing is installed or removed: a user's own installed copy of the package, if any,
# stays as it was, and no root is needed. A missing tool skips the test (exit code 77).
set -eu
cpack=$1
build=$(realpath "$2")
work=$3
package=kovtel-decoder
title="Kovtel CW Telemetry Decoder"

for tool in apt-get dpkg-deb timeout; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done

rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
cd "$work"

"$cpack" --config "$build/CPackConfig.cmake" -B "$work"
deb=$(ls "$work"/"$package"_*.deb)
echo "Built $deb"

# The fields a user's package manager relies on.
fields=$(dpkg-deb --field "$deb" Package Section Depends Recommends)
echo "$fields"
check_field() {
    if ! echo "$fields" | grep -q "$1"; then
        echo "FAIL: the package has no field matching: $1"
        exit 1
    fi
}
check_field "^Section: hamradio$"
check_field "^Depends: .*libqt6widgets6"
check_field "^Depends: .*libc6"
check_field "^Depends: .*libqt6sql6-sqlite"
check_field "^Depends: .*libsecret-1-0"
check_field "^Recommends: .*fonts-liberation"

# apt works out what installing would take, from this system's package lists, and stops
# there: a simulation changes nothing and needs no root. --reinstall, as a copy of the
# package may already be installed on this system.
simulation="$work/simulation.log"
if ! apt-get install --simulate --reinstall -q "./$(basename "$deb")" >"$simulation" 2>&1; then
    echo "FAIL: apt cannot resolve the package's dependencies on this system:"
    cat "$simulation"
    exit 1
fi
if ! grep -q "^Inst $package " "$simulation"; then
    echo "FAIL: apt's simulation does not install $package:"
    cat "$simulation"
    exit 1
fi
grep "^Inst " "$simulation"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
for file in usr/bin/kovtel-decoder \
    usr/bin/kovtel-listen-command.so usr/bin/kovtel-listen-window.so \
    usr/bin/kovtel-history-window.so usr/bin/kovtel-satnogs-command.so \
    usr/share/applications/org.kovtel.CwTelemetryDecoder.desktop \
    usr/share/metainfo/org.kovtel.CwTelemetryDecoder.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/org.kovtel.CwTelemetryDecoder.svg; do
    if [ ! -e "$root/$file" ]; then
        echo "FAIL: the package has no /$file"
        exit 1
    fi
done

# The program shows its main window at once and takes no arguments. Without a display the
# window goes to Qt's offscreen platform, where nothing can be looked at from outside; Qt's
# accessibility log tells when the window is shown, as it names the window's title and
# state the moment the window becomes visible.
program="$root/usr/bin/kovtel-decoder"
log="$work/run.log"
QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="qt.accessibility.cache.debug=true" \
    timeout 60 "$program" >"$log" 2>&1 &
pid=$!
shown=no
for _ in $(seq 1 150); do
    if grep "name=\"$title\" role=Window" "$log" | grep -vq invisible; then
        shown=yes
        break
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
        break
    fi
    sleep 0.2
done
running=no
if kill -0 "$pid" 2>/dev/null; then
    running=yes
    kill "$pid"
fi
wait "$pid" 2>/dev/null || true
if [ "$shown" != yes ] || [ "$running" != yes ]; then
    echo "FAIL: the packaged kovtel-decoder did not show its window and keep running" \
         "(window shown: $shown, still running: $running). Its output:"
    grep -v "^qt.accessibility.cache" "$log" || true
    exit 1
fi
echo "$(basename "$deb") resolves on this system, and its program started and showed \"$title\""
