#!/bin/sh
# Installs the Debian packages the build, the tests and the screenshots need, and only
# those that are missing, so running it again costs a single dpkg query.
set -eu

packages="
cmake
ninja-build
ccache
g++
clang-format
make
git
pkg-config
qt6-base-dev
qt6-base-dev-tools
qt6-qpa-plugins
libqt6sql6-sqlite
qt6-charts-dev
libqt6opengl6-dev
qt6-svg-dev
libgl-dev
libgtest-dev
libgmock-dev
clang
libclang-rt-14-dev
fonts-liberation
fonts-dejavu-core
xvfb
xauth
xdotool
openbox
x11-utils
xclip
orca
python3-pyatspi
at-spi2-core
dbus-x11
gnome-keyring
libsecret-tools
imagemagick
libbenchmark-dev
libsqlite3-dev
libfftw3-dev
libsndfile1-dev
qt6-multimedia-dev
qtkeychain-qt6-dev
libqt6multimedia6
pulseaudio
pulseaudio-utils
multimon-ng
ebook2cw
sox
flac
vorbis-tools
opus-tools
lame
hyperfine
time
desktop-file-utils
appstream
dpkg-dev
file
python3
"
# Packages one make target alone needs come as arguments (make test-windows).
packages="$packages $*"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

[ -z "$missing" ] && exit 0

echo "Installing:$missing"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing
