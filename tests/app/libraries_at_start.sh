#!/bin/sh
# The program starts with what typing a beacon needs: Qt Core, Gui, Widgets and SQL and the
# decoding cores. Charts, Multimedia, Network, the keychain (QtKeychain, libsecret), FFTW and
# libsndfile come with the windows and commands that use them, plugins loaded when first
# asked for; nothing the program loads at start may pull them in.
#   libraries_at_start.sh PROGRAM
set -eu
program=$1
command -v ldd >/dev/null 2>&1 || { echo "SKIP: ldd not installed"; exit 77; }
loaded=$(ldd "$program")
echo "$loaded"
late=$(echo "$loaded" | grep -E 'libQt6(Charts|Multimedia|Network|OpenGL)|libqt6keychain|libsecret|libfftw|libsndfile' || true)
if [ -n "$late" ]; then
    echo "FAIL: loaded at start:"
    echo "$late"
    exit 1
fi
for needed in libQt6Core libQt6Gui libQt6Widgets; do
    echo "$loaded" | grep -q "$needed" || { echo "FAIL: $needed is not loaded"; exit 1; }
done
echo "PASS: $(echo "$loaded" | wc -l) libraries at start, none of the windows' own"
