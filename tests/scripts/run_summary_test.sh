#!/usr/bin/env bash
# make run's two scripts: the display check before the program starts, and the closing summary of
# the firmware log with the program's exit status. run_summary_test.sh SCRIPTS_DIR
set -uo pipefail
SCRIPTS=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() {
    echo "FAIL: $1"
    failures=$((failures + 1))
}
# expect NAME WANTED_STATUS GOT_STATUS OUTPUT [PATTERN_PRESENT]... [!PATTERN_ABSENT]...
expect() {
    local name=$1 want=$2 got=$3 out=$4 pattern
    shift 4
    [ "$got" -eq "$want" ] || fail "$name: exit status $got, expected $want"
    for pattern in "$@"; do
        if [ "${pattern:0:1}" = "!" ]; then
            ! grep -qF -- "${pattern:1}" <<<"$out" || fail "$name: printed '${pattern:1}':"$'\n'"$out"
        else
            grep -qF -- "$pattern" <<<"$out" || fail "$name: did not print '$pattern':"$'\n'"$out"
        fi
    done
}

# The display check: no display and no Qt platform stops the run with how to run without one.
# name | DISPLAY | WAYLAND_DISPLAY | QT_QPA_PLATFORM | expected status
while IFS='|' read -r name display wayland platform want; do
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
        ${display:+DISPLAY=$display} ${wayland:+WAYLAND_DISPLAY=$wayland} ${platform:+QT_QPA_PLATFORM=$platform} \
        "$SCRIPTS/display-check" 2>&1)
    got=$?
    if [ "$want" -eq 0 ]; then
        expect "display-check, $name" 0 "$got" "$out" "!xvfb-run"
    else
        expect "display-check, $name" "$want" "$got" "$out" "there is no display" "xvfb-run -a make run"
    fi
done <<'CASES'
no display|||offscreen|0
an X display|:0|||0
a Wayland display||wayland-0||0
no display at all||||1
CASES

# The summary, on a fake firmware log.
# A firmware log line: its 24-character time, the level and the category, then the text.
line() { printf 'Thu Dec 17 04:00:00 2026 %s(ConApp) %s\n' "$1" "$2"; }
{
    line I "Controller software start-up complete"
    line W "Previous firmware version info not found; continuing assuming new Quarn config"
} >"$WORK/clean.log"
{
    cat "$WORK/clean.log"
    line E "Lamp supply failed"
    line I "Diag port: 'W: primary warning'"
} >"$WORK/faults.log"
for i in 1 2 3 4 5; do line E "fault $i"; done >"$WORK/many.log"

out=$("$SCRIPTS/run-summary" "$WORK/clean.log" 0 40)
expect "a clean run" 0 $? "$out" "No warning or error lines in $WORK/clean.log." \
    "(1 lines of the first power-up's report left out" "!did not end normally"

# A program that did not end with 0: its status is given, also when the log has no warning line.
# name | status | the status text
while IFS='|' read -r name status text; do
    out=$("$SCRIPTS/run-summary" "$WORK/clean.log" "$status" 40)
    expect "$name" "$status" $? "$out" "QuarnSim did not end normally: $text."
done <<'CASES'
an abort (Qt without a display)|134|exit status 134 (ended by signal SIGABRT)
an end by SIGTERM|143|exit status 143 (ended by signal SIGTERM)
a configuration that failed to load|255|exit status 255
an exit status of 1|1|exit status 1
CASES

out=$("$SCRIPTS/run-summary" "$WORK/none.log" 134 40)
expect "no log at all" 134 $? "$out" "No $WORK/none.log: the program wrote no firmware log." \
    "exit status 134" "!No warning or error lines"

out=$("$SCRIPTS/run-summary" "$WORK/faults.log" 0 40)
expect "warning and error lines" 0 $? "$out" "--- warning and error lines of $WORK/faults.log ---" \
    "Lamp supply failed" "Diag port: 'W: primary warning'" "!Previous firmware version" "!start-up complete"

out=$("$SCRIPTS/run-summary" "$WORK/many.log" 0 2)
expect "more lines than asked for" 0 $? "$out" "--- the last 2 of 5 warning and error lines of $WORK/many.log ---" \
    "fault 4" "fault 5" "!fault 3"

if [ "$failures" -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "run scripts: all cases passed"
