#!/bin/sh
# Runs every benchmark and prints each ratio against its target, PASS or MISS.
#
#   sh bench/run.sh [build dir]          (`make bench` builds build/bench and calls this)
#
# The machine is shared, so absolute times drift from run to run; every figure that has
# a target is therefore a ratio of the product to the floor of the machine or of Qt,
# both measured in the same run, interleaved. Set STARTUP_ROUNDS, STARTUP_RUNS or
# MEMORY_RUNS to trade time for steadier start-up figures.
set -eu

build=${1:-build/bench}
bin=$build/bench
rounds=${STARTUP_ROUNDS:-15}
runs=${STARTUP_RUNS:-5}
memoryRuns=${MEMORY_RUNS:-9}

# The start-up figures under one platform plugin; run by this script itself, under
# xvfb-run for the X11 one. Prints "RATIO startup-<platform> x" and "RATIO memory-...".
# The product is judged against the bare window with the same menu bar (a QMainWindow with
# Info, Listen, History and Station and nothing in it); the empty window without one is measured too.
startupFigures() {
    platform=$1
    work=$2
    export QT_QPA_PLATFORM="$platform"
    size=$("$bin/startup_probe_form1" --print-size 2>/dev/null)
    form1="$bin/startup_probe_form1"
    bare="$bin/startup_probe_bare $size"
    menubar="$bin/startup_probe_bare $size --menu-bar"
    # Form1 records into a history that is already there, as the program usually starts.
    export KOVTEL_PROBE_HISTORY="$work/history.sqlite"
    "$form1" >/dev/null 2>&1 || true
    echo "main window $(echo "$size" | tr ' ' x) under $platform; bare window of the same size"

    # Many short rounds of hyperfine, the order reversed every other round, so that a
    # burst of load from elsewhere falls on all programs alike. Each round gives the
    # ratios of the medians (wall clock) and of the mean CPU times (user + system); each
    # figure is the median of the rounds' ratios.
    for name in ratios cpu-ratios menubar-ratios form1-menubar-ratios form1-ms bare-ms menubar-ms; do
        : >"$work/$name-$platform"
    done
    i=1
    while [ "$i" -le "$rounds" ]; do
        csv="$work/round-$platform-$i.csv"
        if [ $((i % 2)) -eq 1 ]; then
            set -- -n form1 "$form1" -n bare "$bare" -n menubar "$menubar"
        else
            set -- -n menubar "$menubar" -n bare "$bare" -n form1 "$form1"
        fi
        hyperfine -N --style none --warmup 1 --runs "$runs" --export-csv "$csv" "$@" \
            >/dev/null 2>"$work/hyperfine.err" || { cat "$work/hyperfine.err" >&2; exit 1; }
        # command,mean,stddev,median,user,system,min,max
        awk -F, -v w="$work" -v p="$platform" '
            $1 == "form1" { f = $4; fc = $5 + $6 }
            $1 == "bare" { b = $4; bc = $5 + $6 }
            $1 == "menubar" { m = $4 }
            END { print f / b >> (w "/ratios-" p); print fc / bc >> (w "/cpu-ratios-" p)
                  print m / b >> (w "/menubar-ratios-" p)
                  print f / m >> (w "/form1-menubar-ratios-" p)
                  print f * 1000 >> (w "/form1-ms-" p); print b * 1000 >> (w "/bare-ms-" p)
                  print m * 1000 >> (w "/menubar-ms-" p) }' "$csv"
        i=$((i + 1))
    done
    f=$(median <"$work/form1-ms-$platform")
    b=$(median <"$work/bare-ms-$platform")
    m=$(median <"$work/menubar-ms-$platform")
    awk -v r="$rounds" -v n="$runs" -v f="$f" -v b="$b" -v m="$m" 'BEGIN {
        printf "%d rounds of %d runs each: median Form1 %.1f ms, bare %.1f ms, bare with a menu bar %.1f ms\n",
               r, n, f, b, m }'
    echo "Form1 / bare in each round:" $(awk '{ printf "%.2f\n", $1 }' "$work/ratios-$platform")
    echo "CPU time (user + system), Form1 / bare, median of the rounds:" \
        "$(median <"$work/cpu-ratios-$platform" | awk '{ printf "%.2fx", $1 }')"
    echo "reference, bare with a menu bar / bare, median of the rounds:" \
        "$(median <"$work/menubar-ratios-$platform" | awk '{ printf "%.2fx", $1 }')"
    echo "RATIO startup-$platform $(median <"$work/ratios-$platform")"
    echo "RATIO reference-startup-$platform $(median <"$work/menubar-ratios-$platform")"
    echo "RATIO form1-menubar-startup-$platform $(median <"$work/form1-menubar-ratios-$platform")"

    # Peak resident memory, the programs alternating. $form1, $bare and $menubar are
    # split into words on purpose: the bare probe takes its size and flag as arguments.
    for name in form1 bare menubar; do
        : >"$work/rss-$name-$platform"
    done
    i=1
    while [ "$i" -le "$memoryRuns" ]; do
        /usr/bin/time -f %M -o "$work/rss" $form1 >/dev/null 2>&1
        cat "$work/rss" >>"$work/rss-form1-$platform"
        /usr/bin/time -f %M -o "$work/rss" $bare >/dev/null 2>&1
        cat "$work/rss" >>"$work/rss-bare-$platform"
        /usr/bin/time -f %M -o "$work/rss" $menubar >/dev/null 2>&1
        cat "$work/rss" >>"$work/rss-menubar-$platform"
        i=$((i + 1))
    done
    f=$(median <"$work/rss-form1-$platform")
    b=$(median <"$work/rss-bare-$platform")
    m=$(median <"$work/rss-menubar-$platform")
    echo "peak RSS, median of $memoryRuns: Form1 $f KiB, bare $b KiB, bare with a menu bar $m KiB" \
        "(reference $(awk -v m="$m" -v b="$b" 'BEGIN { printf "%.2fx", m / b }'))"
    echo "RATIO memory-$platform $(awk -v f="$f" -v b="$b" 'BEGIN { print f / b }')"
    echo "RATIO reference-memory-$platform $(awk -v m="$m" -v b="$b" 'BEGIN { print m / b }')"
    echo "RATIO form1-menubar-memory-$platform $(awk -v f="$f" -v m="$m" 'BEGIN { print f / m }')"
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2];
                                         else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

if [ "${1:-}" = "--startup" ]; then
    # The inner call, once a platform (under xvfb-run for xcb):
    #   bench/run.sh --startup <bin> <platform> <work dir>
    bin=$2
    startupFigures "$3" "$4"
    exit 0
fi

for tool in hyperfine /usr/bin/time multimon-ng sox oggenc taskset python3 pgrep; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is missing: run scripts/install-deps.sh" >&2
        exit 1
    fi
done
for program in bench_decode bench_keystroke startup_probe_form1 startup_probe_bare bench_save \
    bench_history history_window_probe bench_listen; do
    if [ ! -x "$bin/$program" ]; then
        echo "$bin/$program is missing: build the bench preset first (make bench)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
# Qt wants a private runtime directory; a fresh one keeps its warning out of the figures.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
export LC_ALL=C.UTF-8 LANG=C.UTF-8
export QT_QPA_PLATFORM=offscreen

summary=$work/summary
: >"$work/failed"
verdict() { # label ratio target
    if [ -z "$2" ]; then
        printf "%-48s %8s   <= %.2fx   FAILED (no figure: see above)\n" "$1" - "$3" >>"$summary"
        echo "$1" >>"$work/failed"
        return
    fi
    # Judged on the figure as printed, to two decimals, so that the verdict matches it.
    awk -v label="$1" -v r="$2" -v t="$3" 'BEGIN {
        shown = sprintf("%.2f", r)
        printf "%-48s %7sx   <= %.2fx   %s\n", label, shown, t, (shown + 0 <= t ? "PASS" : "MISS") }' \
        >>"$summary"
}
startupVerdicts() { # platform file: the start-up and memory figures of one platform
    label=$1
    [ "$1" = xcb ] && label="Xvfb, xcb"
    verdict "Start-up ($label), Form1 / bare, same menu bar" \
        "$(ratioOf "form1-menubar-startup-$1" "$2")" 1.1
    verdict "Peak memory ($label), Form1 / bare, same menu" \
        "$(ratioOf "form1-menubar-memory-$1" "$2")" 1.1
    reference "  (Form1 / empty window, no menu bar: start-up)" "$(ratioOf "startup-$1" "$2")"
    reference "  (Form1 / empty window, no menu bar: memory)" "$(ratioOf "memory-$1" "$2")"
    reference "  (bare with the menu bar / empty: start-up)" \
        "$(ratioOf "reference-startup-$1" "$2")"
    reference "  (bare with the menu bar / empty: memory)" "$(ratioOf "reference-memory-$1" "$2")"
}
verdictMs() { # label milliseconds target: a time below its target
    if [ -z "$2" ]; then
        printf "%-48s %8s   <  %.0f ms   FAILED (no figure: see above)\n" "$1" - "$3" >>"$summary"
        echo "$1" >>"$work/failed"
        return
    fi
    awk -v label="$1" -v t="$2" -v limit="$3" 'BEGIN {
        shown = sprintf("%.0f", t)
        printf "%-48s %5s ms   <  %.0f ms   %s\n", label, shown, limit, (shown + 0 < limit ? "PASS" : "MISS") }' \
        >>"$summary"
}
ratioOf() { # key file
    sed -n "s/^RATIO $1 //p" "$2"
}
reference() { # label ratio: a figure without a target, to read the others by
    [ -n "$2" ] && awk -v label="$1" -v r="$2" 'BEGIN {
        printf "%-48s %7.2fx   (reference, no target)\n", label, r }' >>"$summary"
    return 0
}

echo "== Decoding core: DecodeAll against std::from_chars + std::to_chars"
"$bin/bench_decode" 2>&1 | tee "$work/decode"
verdict "DecodeAll / 16 x (from_chars + to_chars)" "$(ratioOf decode "$work/decode")" 2.0

echo
echo "== Keystroke: Form1's entry against a bare QLineEdit (offscreen)"
"$bin/bench_keystroke" 2>&1 | tee "$work/keystroke"
verdict "Keystroke, Form1 / bare QLineEdit" "$(ratioOf keystroke "$work/keystroke")" 2.0
reference "  (the same, repaint included)" "$(ratioOf keystroke-paint "$work/keystroke")"

echo
echo "== Start-up until the window is exposed, against a bare Qt window"
sh "$0" --startup "$bin" offscreen "$work" | tee "$work/startup-offscreen"
startupVerdicts offscreen "$work/startup-offscreen"

if command -v xvfb-run >/dev/null 2>&1; then
    echo
    if xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
        sh "$0" --startup "$bin" xcb "$work" >"$work/startup-xcb" 2>&1; then
        cat "$work/startup-xcb"
        startupVerdicts xcb "$work/startup-xcb"
    else
        cat "$work/startup-xcb"
        echo "Xvfb did not run the probes; the X11 figures are left out"
    fi
fi

echo
echo "== The Listen and History windows opened the first time (plugin loaded), offscreen"
# Each opening in a fresh process, so the plugin is loaded every time; the median of five.
openProbe=$build/app/window_open_probe
for window in listen history; do
    if [ -x "$openProbe" ]; then
        for _ in 1 2 3 4 5; do
            "$openProbe" "$window" 2>/dev/null | sed -n 's/^OPEN //p'
        done >"$work/open-$window"
        echo "$window: $(tr '\n' ' ' <"$work/open-$window")ms"
    else
        echo "$openProbe is missing: build the bench preset first (make bench)"
        : >"$work/open-$window"
    fi
    ms=$([ -s "$work/open-$window" ] && median <"$work/open-$window")
    verdictMs "Opening $window the first time" "$ms" 300
done

echo
echo "== Save: 1000 reports written and put in place"
saveDir=${KOVTEL_BENCH_TMPDIR:-${TMPDIR:-/tmp}}
KOVTEL_BENCH_TMPDIR=$saveDir "$bin/bench_save" | tee "$work/save"
saveFigures=$(sed -n 's/^SAVE //p' "$work/save")
saveFs=$(df -PT "$saveDir" 2>/dev/null | awk 'NR == 2 { print $2 }')
if [ -n "$saveFigures" ]; then
    # The time of a Save is mostly the disk's flush, which swings with everyone's I/O:
    # the floor (the same flush and rename without Qt) is shown beside it.
    saveLine=$(echo "$saveFigures" | awk -v fs="$saveFs" '{
        printf "Save: median %s us, worst %s us (1000 Saves, %s; floor median %s us)",
               $1, $2, fs, ($3 > 0 ? $3 : "-") }')
else
    saveLine="Save: FAILED (no figure: see above)"
    echo Save >>"$work/failed"
fi

echo
echo "== History: one snapshot stored, against a bare SQLite insert of the same row"
KOVTEL_BENCH_TMPDIR=$saveDir "$bin/bench_history" 1000 | tee "$work/history"
verdict "History store, median / bare insert" "$(ratioOf history-store-median "$work/history")" 1.5
verdict "History store, 99th pct / bare insert" "$(ratioOf history-store-p99 "$work/history")" 1.5

echo
echo "== History window: first paint of the table and one channel's plot"
# 100,000 passes (decades of them) against 1,000: the time and the peak memory of each,
# the programs alternating; the database files are made once, outside the timing.
"$bin/history_window_probe" --generate 1000 7300 "$work/h1k.sqlite"
"$bin/history_window_probe" --generate 100000 7300 "$work/h100k.sqlite"
for name in paint-1k paint-100k rss-1k rss-100k; do
    : >"$work/$name"
done
i=1
while [ "$i" -le 7 ]; do
    for size in 1k 100k; do
        "$bin/history_window_probe" "$work/h$size.sqlite" >"$work/probe" 2>/dev/null
        sed -n 's/^FIRSTPAINT //p' "$work/probe" >>"$work/paint-$size"
        sed -n 's/^MAXRSS //p' "$work/probe" >>"$work/rss-$size"
    done
    i=$((i + 1))
done
grep -v '^FIRSTPAINT\|^MAXRSS' "$work/probe"
paint100k=$(median <"$work/paint-100k")
historyLine=$(awk -v a="$(median <"$work/paint-1k")" -v b="$paint100k" \
    -v ra="$(median <"$work/rss-1k")" -v rb="$(median <"$work/rss-100k")" 'BEGIN {
    printf "History window, first paint: median %.0f ms with 100,000 passes (target <= 300 ms: %s), %.0f ms with 1,000; peak memory %.1f MiB against %.1f MiB",
           b, (b <= 300 ? "PASS" : "MISS"), a, rb / 1024, ra / 1024 }')
echo "$historyLine"

echo
echo "== History at the network's scale: a million snapshots"
# The window over a year of the network's passes and more: first paint, then a channel
# ticked, a sort by a channel, a filter by source and the table scrolled to its end, each
# until the window has answered; and the export of every row as CSV.
"$bin/history_window_probe" --generate 1000000 7300 "$work/h1m.sqlite"
"$bin/history_window_probe" "$work/h1m.sqlite" --interact >"$work/probe1m" 2>/dev/null \
    || echo "History at 1M" >>"$work/failed"
grep -v '^MAXRSS\|^ROWS' "$work/probe1m"
program="$bin/../app/kovtel-decoder"
/usr/bin/time -f "%e %M" -o "$work/csv1m" \
    "$program" --history-file "$work/h1m.sqlite" history --csv >/dev/null \
    || echo "History export at 1M" >>"$work/failed"
figure() { sed -n "s/^$1 //p" "$work/probe1m"; }
history1mLine=$(awk -v tick="$(figure TICK)" -v sort="$(figure SORT)" -v filter="$(figure FILTER)" \
    -v plot="$(figure FILTERPLOT)" -v scroll="$(figure SCROLLRSS)" -v open="$(figure FIRSTPAINT)" \
    -v csv="$(cat "$work/csv1m")" 'BEGIN {
    split(csv, c, " "); rate = c[1] > 0 ? 1000000 / c[1] : 0
    printf "History at 1M rows: open %.0f ms; tick %.0f ms, sort %.0f ms, filter %.0f ms, the plot'"'"'s share of it %.0f ms (targets <= 200 ms: %s, %s, %s, %s); window after scrolling to the end %.0f MiB (target <= 150 MiB: %s); CSV export %.0f rows/s in %.0f MiB (target >= 500,000 rows/s: %s)",
        open, tick, sort, filter, plot,
        (tick >= 0 && tick <= 200 ? "PASS" : "MISS"), (sort >= 0 && sort <= 200 ? "PASS" : "MISS"),
        (filter >= 0 && filter <= 200 ? "PASS" : "MISS"), (plot >= 0 && plot <= 200 ? "PASS" : "MISS"),
        scroll / 1024, (scroll > 0 && scroll <= 150 * 1024 ? "PASS" : "MISS"),
        rate, c[2] / 1024, (rate >= 500000 ? "PASS" : "MISS") }')
echo "$history1mLine"

echo
echo "== The network's recordings: 100 ten-minute observations served on this machine"
# One ten-minute pass of the beacon at +3 dB with fading, as Ogg Vorbis, served by the
# SatNOGS stand-in of the tests as the audio of 100 observations over four pages. The
# program lists, downloads, decodes and stores them all, once on one core (taskset) and
# once on all, each into a history and a cache of its own.
observations=$work/observations
mkdir -p "$observations"
"$build/generator/beacon_recording" "$observations/pass.wav" 12 3 >/dev/null
oggenc -Q -o "$observations/pass.ogg" "$observations/pass.wav"
passSeconds=$(sox --i -D "$observations/pass.wav")
python3 - "$observations" >"$observations/network.json" <<'PY'
import json, sys
folder = sys.argv[1]
pages = [[{"id": 1000 + p * 25 + i, "station_name": f"station {i}",
           "start": f"2026-01-{1 + p:02d}T{i % 24:02d}:00:00Z", "audio": folder + "/pass.ogg"}
          for i in range(25)] for p in range(4)]
print(json.dumps({"pages": pages, "paging": "cursor"}))
PY
python3 "$(dirname "$0")/../tests/network/sids_server.py" --log "$observations/server.log" \
    --norad 99001 --observations "$observations/network.json" >"$observations/port" &
serverPid=$!
tries=0
while ! grep -q '^PORT ' "$observations/port" 2>/dev/null && [ "$tries" -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
port=$(sed -n 's/^PORT //p' "$observations/port")
decodeObservations() { # name, then the command's prefix (taskset ...) if any
    name=$1
    shift
    home=$observations/$name
    mkdir -p "$home"
    XDG_CONFIG_HOME=$home/config "$program" config satellite/norad 99001
    XDG_CONFIG_HOME=$home/config KOVTEL_SATNOGS_CACHE=$home/cache \
        /usr/bin/time -f "%e %M" -o "$observations/time-$name" \
        "$@" "$program" --history-file "$home/history.sqlite" satnogs decode \
        --satnogs-network "http://127.0.0.1:$port" >"$observations/out-$name" 2>/dev/null \
        || echo "Network's recordings ($name)" >>"$work/failed"
    cat "$observations/out-$name"
}
decodeObservations one taskset -c 0
decodeObservations all
kill "$serverPid" 2>/dev/null || true
observationsLine=$(awk -v one="$(cat "$observations/time-one")" -v all="$(cat "$observations/time-all")" \
    -v cores="$(nproc)" -v pass="$passSeconds" 'BEGIN {
    split(one, o, " "); split(all, a, " ")
    printf "Network'"'"'s recordings: 100 observations of %.0f s each, %.1f a minute on one core, %.1f a minute on all %d cores; peak memory %.0f MiB (one core), %.0f MiB (all)",
        pass, 100 * 60 / o[1], 100 * 60 / a[1], cores, o[2] / 1024, a[2] / 1024 }')
echo "$observationsLine"

# Sends 16-bit mono 48 kHz audio (FILE) to 127.0.0.1:PORT for SECONDS, as an SDR program
# streams it: 1448-byte datagrams paced at real time.
sendUdp() {
    python3 - "$@" <<'PY'
import socket, sys, time
samples = open(sys.argv[1], "rb").read()
seconds = float(sys.argv[2])
out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
size = 1448
start = time.monotonic()
sent = 0
while sent / 96000 < seconds:
    offset = sent % (len(samples) - size)
    out.sendto(samples[offset:offset + size], ("127.0.0.1", int(sys.argv[3])))
    sent += size
    wait = start + sent / 96000 - time.monotonic()
    if wait > 0:
        time.sleep(wait)
PY
}

echo
echo "== The unattended station on UDP audio at real time"
# The same pass as an SDR program streams it (1448-byte datagrams of 16-bit mono samples at
# 48 kHz, paced at real time) for a minute into `station --udp`; its CPU time (user +
# system) over the wall time, then SIGTERM.
sox "$observations/pass.wav" -r 48000 -c 1 -b 16 -e signed-integer -t raw "$observations/pass.raw"
stationHome=$observations/station
mkdir -p "$stationHome"
XDG_CONFIG_HOME=$stationHome/config /usr/bin/time -f "%U %S %e" -o "$observations/time-station" \
    "$program" --history-file "$stationHome/history.sqlite" station --udp 127.0.0.1:17355 \
    >"$observations/station-frames" 2>/dev/null &
stationPid=$!
sleep 2
sendUdp "$observations/pass.raw" 60 17355
sleep 1
kill -TERM "$(pgrep -P "$stationPid" kovtel-decoder || echo "$stationPid")" 2>/dev/null || true
wait "$stationPid" || echo "Station" >>"$work/failed"
stationLine=$(awk -v t="$(cat "$observations/time-station")" \
    -v frames="$(wc -l <"$observations/station-frames")" 'BEGIN {
    split(t, s, " "); share = s[3] > 0 ? 100 * (s[1] + s[2]) / s[3] : -1
    printf "Station on UDP at real time: %.2f %% of one core over %.0f s, %d frames heard (target <= 1 %%: %s)",
        share, s[3], frames, (share >= 0 && share <= 1 ? "PASS" : "MISS") }')
echo "$stationLine"

echo
echo "== The Listen window, waterfall included, on the same UDP audio at real time"
# The main window opens the Listen window, which is set to UDP and started as the operator
# does, offscreen; its CPU time (user + system, start-up included) over the wall time.
listenHome=$observations/listen
mkdir -p "$listenHome"
HOME=$listenHome XDG_CONFIG_HOME=$listenHome/config QT_QPA_PLATFORM=offscreen \
    /usr/bin/time -f "%U %S %e" -o "$observations/time-listen" \
    "$build/app/window_open_probe" listen --udp 17356 63 >"$observations/listen-probe" 2>/dev/null &
listenPid=$!
sleep 2
sendUdp "$observations/pass.raw" 60 17356
wait "$listenPid" || echo "Listen window" >>"$work/failed"
listenLine=$(awk -v t="$(cat "$observations/time-listen")" \
    -v listening="$(grep -c LISTENING "$observations/listen-probe")" 'BEGIN {
    split(t, s, " "); share = s[3] > 0 && listening ? 100 * (s[1] + s[2]) / s[3] : -1
    printf "Listen window on UDP at real time, offscreen: %.2f %% of one core over %.0f s (target <= 3 %%: %s)",
        share, s[3], (share >= 0 && share <= 3 ? "PASS" : "MISS") }')
echo "$listenLine"

echo
echo "== Listening: the Morse decoder beside multimon-ng, its speed and its memory"
# The fixed set, LISTEN_PER_STEP recordings (20 unless set) at each SNR step with and
# without fading, on two threads; multimon-ng hears the same recordings through sox.
{ "$bin/bench_listen" --per-step "${LISTEN_PER_STEP:-20}" --threads 2 2>&1 \
    || echo Listening >>"$work/failed"; } | tee "$work/listen"
reference "Listening, decoder CPU / FFTW pass" "$(ratioOf listen-speed-fft "$work/listen")"

echo
echo "== Summary (ratio to the floor, measured in this run)"
printf "%-48s %8s   %8s   %s\n" "" measured target verdict
cat "$summary"
echo "$saveLine"
echo "$historyLine"
echo "$history1mLine"
echo "$observationsLine"
echo "$stationLine"
echo "$listenLine"
sed -n '/^Listening /p' "$work/listen"
# A MISS is a finding, not a broken build; only a benchmark that gave no figure fails.
[ ! -s "$work/failed" ]
