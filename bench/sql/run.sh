#!/usr/bin/env bash
# SQL benchmark: 100 000 rows of 3 columns from a MariaDB and a PostgreSQL server of the
# benchmark's own, fetched through the machine (fetch.kasm, one fetch of everything) and
# through isql, unixODBC's own client, writing to /dev/null. Prints the best wall time of
# each side over RUNS runs and the ratio machine / isql.
# Usage: bench/sql/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
runs="${2:-3}"
tmp="$(mktemp -d)"
chmod 700 "$tmp"
run_file="$tmp/run"
trap '"$build/tests/sql_servers" stop "$run_file"; rm -rf "$tmp"' EXIT

"$build/tests/sql_servers" start "$run_file" >/dev/null
dir="$(cat "$run_file")"
user=korvin_test
secret="$dir/secret"

# isql takes the login from its data source, so the password stays off command lines:
# copies of the test sources with the login, in a file only we can read.
umask 077
{
  cat "$dir/odbc.ini"
  printf '\n[bench_mariadb]\nDriver=MariaDB\nSocket=%s\nDatabase=korvin\nUID=%s\nPWD=%s\n' \
    "$dir/my/mysqld.sock" "$user" "$(cat "$secret")"
  printf '\n[bench_postgresql]\nDriver=PostgreSQL\nServername=%s\nPort=5432\nDatabase=postgres\nUsername=%s\nPassword=%s\n' \
    "$dir/pg" "$user" "$(cat "$secret")"
} > "$tmp/odbc.ini"
export ODBCSYSINI="$dir" ODBCINSTINI=odbcinst.ini ODBCINI="$tmp/odbc.ini"

fill() {  # fetch.kasm for one data source, assembled
  sed -e "s|@DSN@|$1|g" -e "s|@USER@|$user|g" -e "s|@SECRET@|$secret|g" "$here/fetch.kasm" > "$tmp/$1.kasm"
  "$build/tools/kasm" "$tmp/$1.kasm" -o "$tmp/$1.kvi"
}

best() {  # best wall time in seconds of "$@" over $runs runs
  local b=""
  for _ in $(seq "$runs"); do
    local s e t
    s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}

query="SELECT id, name, amount FROM bench ORDER BY id"
isql_query() { echo "$query" | isql -b -d, "$1"; }  # delimited: no table drawing

# The same rows on both servers: an integer, a short text and a decimal number.
echo "CREATE TABLE bench (id INTEGER PRIMARY KEY, name VARCHAR(40), amount DECIMAL(12,2));
INSERT INTO bench SELECT seq, CONCAT('name number ', seq), seq * 1.25 FROM seq_1_to_100000" |
  isql -b bench_mariadb >/dev/null
echo "CREATE TABLE bench (id INTEGER PRIMARY KEY, name VARCHAR(40), amount DECIMAL(12,2));
INSERT INTO bench SELECT n, CONCAT('name number ', n), n * 1.25 FROM generate_series(1, 100000) AS n" |
  isql -b bench_postgresql >/dev/null

printf '%-12s %10s %10s %8s\n' server korvin isql ratio
for server in mariadb postgresql; do
  fill "korvin_$server"
  check="$(QT_QPA_PLATFORM=offscreen "$build/korvin" "$tmp/korvin_$server.kvi" 2>&1 >/dev/null)"
  [ "${check%% bytes*}" = "rows 100000" ] || { echo "korvin on $server: $check" >&2; exit 1; }
  k=$(best env QT_QPA_PLATFORM=offscreen "$build/korvin" "$tmp/korvin_$server.kvi")
  i=$(best isql_query "bench_$server")
  printf '%-12s %10.3f %10.3f %8.2f\n' "$server" "$k" "$i" "$(echo "$k / $i" | bc -l)"
done
