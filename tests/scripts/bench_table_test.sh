#!/usr/bin/env bash
# make bench's table: every result agrees with the value and the target printed beside it, the
# busiest junction's emulated day included. bench_table_test.sh SCRIPTS_DIR
set -uo pipefail
# shellcheck source=SCRIPTDIR/../../scripts/bench-table
. "$1/bench-table"
failures=0
check() {
    [ "$2" = "$3" ] || {
        echo "FAIL: $1: '$2', expected '$3'"
        failures=$((failures + 1))
    }
}

# value | target | result
while IFS='|' read -r value target want; do
    check "verdict $value against $target" "$(verdict "$value" "$target")" "$want"
done <<'CASES'
100000|>= 100000|ok
99999|>= 100000|MISS
4.32|<= 4.32|ok
4.40|<= 4.32|MISS
1499|< 1500|ok
1500|< 1500|MISS
0.80|>= 0.80|ok
0.79|>= 0.80|MISS
11|> 10|ok
10|> 10|MISS
|>= 10000|MISS
-|<= 4.32|MISS
76.0|-|-
CASES

# A ratio as printed, and its result: one not measured (0) is no pass.
# ratio | printed | result against "<= 4"
while IFS='|' read -r ratio printed want; do
    check "the ratio $ratio" "$(ratio_figure "$ratio")" "$printed"
    check "the result of the ratio $ratio" "$(verdict "$(ratio_figure "$ratio")" "<= 4")" "$want"
done <<'CASES'
2.869|2.87|ok
4|4.00|ok
4.004|4.00|ok
4.2|4.20|MISS
0|-|MISS
0.000|-|MISS
CASES

# The busiest junction's day: its printed target is the one its result is checked against, and it
# agrees with the rate row's result for the same rate.
target="<= $(day_seconds "$ENTRY_TARGET")"
check "the day's target" "$target" "<= 4.32"
# rate | printed day | result
while IFS='|' read -r rate day want; do
    check "the day at $rate cycles/s" "$(day_seconds "$rate")" "$day"
    check "the day's result at $rate cycles/s" "$(verdict "$(day_seconds "$rate")" "$target")" "$want"
    check "the rate's result at $rate cycles/s" "$(verdict "$rate" ">= $ENTRY_TARGET")" "$want"
done <<'CASES'
98182|4.40|MISS
99000|4.36|MISS
100000|4.32|ok
120000|3.60|ok
0|-|MISS
CASES

if [ "$failures" -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "bench table: all cases passed"
