# A thin wrapper over the CMake presets: `make run` and `make test` are all a newcomer needs.
.PHONY: all deps build run test test-default test-asan core screenshot clean

all: build

deps:
	@sh scripts/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default

run: build
	./build/default/ui/kovtel-decoder

test-default: deps
	cmake --preset default
	cmake --build --preset default
	ctest --preset default

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

test: test-default test-asan

# The decoding core alone, built and tested without Qt.
core:
	cmake --preset core
	cmake --build --preset core
	ctest --preset core

screenshot: build
	sh scripts/screenshot.sh

clean:
	rm -rf build
