#!/bin/sh
# Runs every fuzz target in turn for the given number of seconds. New inputs go to
# build/fuzz/corpus/<target>, so a later run goes on from there; the committed seeds
# under tests/fuzz/corpus are only read. Crashes land in build/fuzz/artifacts.
set -u
cd "$(dirname "$0")/../.."

seconds=${1:-600}
targets="fuzz_value_of_text fuzz_format_number fuzz_decode_all fuzz_report_text
         fuzz_beacon_parser fuzz_audio_file_reader fuzz_morse_decoder"
bin=build/fuzz/tests/fuzz
failed=""

mkdir -p build/fuzz/artifacts
# Leaks inside system libraries that the program does not own are not its findings.
LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export LSAN_OPTIONS
for target in $targets; do
    mkdir -p "build/fuzz/corpus/$target"
    echo "== $target for $seconds s"
    if ! "$bin/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="build/fuzz/artifacts/$target-" \
        "build/fuzz/corpus/$target" "tests/fuzz/corpus/$target"; then
        failed="$failed $target"
    fi
done

if [ -n "$failed" ]; then
    echo "Failed:$failed (inputs in build/fuzz/artifacts)" >&2
    exit 1
fi
