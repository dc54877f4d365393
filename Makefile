# A thin wrapper over the CMake presets: `make run` and `make test` are all a newcomer needs.
.PHONY: all deps build run test test-default test-asan test-fuzz test-windows fuzz core screenshot package bench clean

all: build

# The compiler cache (used when installed) keys its entries on paths inside this folder,
# wherever the clone lies, and keeps no trace of the folder in what it stores.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

deps:
	@sh scripts/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default

# Configures only a new build directory and builds the program alone, none of the tests.
run: deps
	test -f build/default/CMakeCache.txt || cmake --preset default
	cmake --build --preset default --target kovtel-decoder
	./build/default/app/kovtel-decoder

test-default: deps
	cmake --preset default
	cmake --build --preset default
	ctest --preset default

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

test-fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	ctest --preset fuzz

test: test-default test-asan test-fuzz

# The decoding core and the report text with their tests, cross-built as static Windows
# programs with MinGW-w64 and run under Wine, once more under a German and a Russian locale.
WINDOWS_DEPS = g++-mingw-w64-x86-64-posix googletest wine wine64
test-windows:
	@sh scripts/install-deps.sh $(WINDOWS_DEPS)
	cmake --preset windows-cross
	cmake --build --preset windows-cross
	ctest --preset windows-cross

# Each fuzz target for FUZZ_SECONDS, one after the other: `make fuzz FUZZ_SECONDS=30`.
FUZZ_SECONDS ?= 600
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	sh tests/fuzz/run-fuzzers.sh $(FUZZ_SECONDS)

# The decoding core alone, built and tested without Qt.
core:
	cmake --preset core
	cmake --build --preset core
	ctest --preset core

screenshot: build
	sh scripts/screenshot.sh

# The Debian package, in build/default: `apt-get install ./build/default/kovtel-decoder_*.deb`.
package: build
	cmake --build --preset default --target package

# Speed against the floor of the machine and of Qt, as ratios measured in one run.
bench: deps
	cmake --preset bench
	cmake --build --preset bench
	sh bench/run.sh build/bench

clean:
	rm -rf build
