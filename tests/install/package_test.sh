#!/bin/sh
# Builds the Debian package, installs it the way a user would, starts the installed
# program until its main window is shown, and removes the package again.
#   sh package_test.sh CPACK BUILD_DIR WORK_DIR
# Installing a package needs root: as anyone else the test is skipped (exit code 77).
set -eu
cpack=$1
build=$(realpath "$2")
work=$3
package=kovtel-decoder
title="Kovtel CW Telemetry Decoder"

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing a Debian package needs root; run the tests as root to include it"
    exit 77
fi

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    # Most likely left over by an interrupted run; this run replaces and removes it.
    echo "NOTE: $package was already installed; it is replaced by this build and removed"
fi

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
check_field "^Recommends: .*fonts-liberation"

apt_get() {
    DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=300 "$@"
}

remove_package() {
    apt_get remove "$package" >/dev/null
}
trap remove_package EXIT

apt_get install --reinstall "./$(basename "$deb")"

status=$(dpkg-query -W -f='${Status}' "$package")
if [ "$status" != "install ok installed" ]; then
    echo "FAIL: after apt-get install the package's status is \"$status\""
    exit 1
fi
for file in /usr/bin/kovtel-decoder \
    /usr/share/applications/org.kovtel.CwTelemetryDecoder.desktop \
    /usr/share/metainfo/org.kovtel.CwTelemetryDecoder.metainfo.xml \
    /usr/share/icons/hicolor/scalable/apps/org.kovtel.CwTelemetryDecoder.svg; do
    if [ ! -e "$file" ]; then
        echo "FAIL: $file is missing after installing the package"
        exit 1
    fi
done

# The program shows its main window at once and takes no arguments. Without a display the
# window goes to Qt's offscreen platform, where nothing can be looked at from outside; Qt's
# accessibility log tells when the window is shown, as it names the window's title and
# state the moment the window becomes visible.
log="$work/run.log"
QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="qt.accessibility.cache.debug=true" \
    timeout 60 /usr/bin/kovtel-decoder >"$log" 2>&1 &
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
    echo "FAIL: /usr/bin/kovtel-decoder did not show its window and keep running" \
         "(window shown: $shown, still running: $running). Its output:"
    grep -v "^qt.accessibility.cache" "$log" || true
    exit 1
fi
echo "The installed program started and showed \"$title\""

trap - EXIT
apt_get remove "$package"
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    echo "FAIL: the package is still installed after apt-get remove"
    exit 1
fi
if [ -e /usr/bin/kovtel-decoder ]; then
    echo "FAIL: /usr/bin/kovtel-decoder is still there after apt-get remove"
    exit 1
fi
echo "Installed, started and removed $(basename "$deb")"
