#!/usr/bin/env bash
# Korvin Ledger with a database of RECORDS records (default 10 000): the time from
# starting the program to its first screen (records loaded, list box filled, totals
# and chart drawn), measured as a headless run whose script takes a snapshot of that
# screen and quits at once. An empty ledger run the same way gives the machine's own
# start and end for comparison. Prints the best wall time of RUNS runs of each.
# Usage: bench/ledger/run.sh [BUILD_DIR] [RUNS] [RECORDS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
runs="${2:-5}"
records="${3:-10000}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

ledger="$here/../../examples/ledger"
for part in $(cat "$ledger/parts.txt"); do cat "$ledger/$part.kasm"; done > "$tmp/ledger.kasm"
"$build/tools/kasm" "$tmp/ledger.kasm" -o "$tmp/ledger.kvi"
printf 'snapshot first\nkey q\n' > "$tmp/first.script"

# The table as the program makes it, filled with items, amounts up to 999999.99, both
# kinds and both states of paid.
make_db() {
  mkdir -p "$1/shots"
  sqlite3 "$1/LEDGER.DB" "CREATE TABLE records (id INTEGER PRIMARY KEY, item TEXT NOT NULL,
      amount INTEGER NOT NULL, kind TEXT NOT NULL, paid INTEGER NOT NULL);
    WITH RECURSIVE n(i) AS (SELECT 1 WHERE $2 > 0 UNION ALL SELECT i + 1 FROM n WHERE i < $2)
    INSERT INTO records (item, amount, kind, paid)
      SELECT 'Item ' || i, (i * 7919) % 99999999 + 1,
             CASE WHEN i % 3 = 0 THEN 'income' ELSE 'expense' END, i % 2 FROM n;"
}

# Best wall time in milliseconds of RUNS runs in directory $1.
best_ms() {
  local best=""
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s%N)
    (cd "$1" && unset ODBCSYSINI ODBCINSTINI ODBCINI &&
      QT_QPA_PLATFORM=offscreen KORVIN_INPUT="$tmp/first.script" KORVIN_SNAPSHOT_DIR="$1/shots" \
        "$build/korvin" "$tmp/ledger.kvi")
    t1=$(date +%s%N)
    local ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  [ -s "$1/shots/first-window-0.png" ] || { echo "no first screen in $1" >&2; exit 1; }
  echo "$best"
}

make_db "$tmp/full" "$records"
make_db "$tmp/empty" 0
full=$(best_ms "$tmp/full")
empty=$(best_ms "$tmp/empty")
echo "ledger, first screen with $records records: $full ms (empty ledger: $empty ms)"
