#!/usr/bin/env bash
# Requests per second through lighttpd + mod_cgi for a database page: kvrcgi
# printing 100 rows of a 4-column SQLite table with kivPrintTable, against a
# minimal C CGI program that runs the same query through the same ODBC driver
# and prints the same table. Both are measured side by side in one run.
#   bench/db_bench.sh [seconds per program] [connections]
# KIVORA_BENCH_BUILD names the build directory (default: build-release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
connections=${2:-8}
build=${KIVORA_BENCH_BUILD:-$root/build-release}
"$root/scripts/install-deps.sh" >/dev/null
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DKIVORA_TESTS=OFF >/dev/null

work=$(mktemp -d /tmp/kivora-db-bench-XXXXXX)
trap 'kill "$(cat "$work/lighttpd.pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/site" "$work/home"

# The data: 100 rows of 4 columns.
sqlite3 "$work/home/bench.db" <<'SQL'
CREATE TABLE staff (id INTEGER PRIMARY KEY, name VARCHAR(40), dept VARCHAR(20), salary INTEGER);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)
INSERT INTO staff SELECT i, 'Employee ' || i, 'Dept ' || (i % 7), 3000 + i * 10 FROM n;
SQL
cat > "$work/home/odbcinst.ini" <<INI
[SQLite3]
Driver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so
INI
cat > "$work/home/odbc.ini" <<INI
[bench]
Driver=SQLite3
Database=$work/home/bench.db
INI
printf '[ODBC]\nSQLDataSource1=bench\n[Log]\nLogLevel=0\nLogFilePath=%s\n' "$work" > "$work/home/kvrsvr.ini"

query="SELECT id, name, dept, salary FROM staff ORDER BY id"
cat > "$work/site/staff.kvt" <<KVT
<kivDbQuery name="staff" datasource="bench" sql="$query">
<kivPrintTable query="staff" htmltable><kivPrintTableCol header="Id" text="#id#" align="right"><kivPrintTableCol header="Name" text="#name#"><kivPrintTableCol header="Department" text="#dept#"><kivPrintTableCol header="Salary" text="#salary#" align="right"></kivPrintTable>
KVT

# The reference: connect, run the query, print the same table, nothing more.
cc -O2 -DQUERY="\"$query\"" -o "$work/bin/reference" "$root/bench/lib/reference_db.c" -lodbc
cp "$build/bin/kvrcgi" "$work/bin/kvrcgi"

. "$root/bench/lib/lighttpd.sh"
start_bench_lighttpd "$work" "\"KIVORA_HOME\" => \"$work/home\", \"ODBCSYSINI\" => \"$work/home\", \"ODBCINI\" => \"$work/home/odbc.ini\""
reference_url="http://127.0.0.1:$port/cgi-bin/reference"
engine_url="http://127.0.0.1:$port/cgi-bin/kvrcgi?template=$work/site/staff.kvt"
for _ in $(seq 50); do curl -sf "$reference_url" >/dev/null && break; sleep 0.1; done

check() {  # both pages must hold the whole table before they are measured
  local rows
  rows=$(curl -sf "$1" | grep -c '^<TR><TD ALIGN=RIGHT>' || true)
  [[ $rows == 100 ]] || { echo "bad response from $1 ($rows rows)" >&2; exit 1; }
}
check "$reference_url"
check "$engine_url"

rate() {  # requests per second for a URL over one slice
  wrk -t2 -c"$connections" -d"${slice}s" "$1" | awk '/Requests\/sec/ {print $2}'
}
# The two are measured in alternating slices, so that a change in the load of
# the machine during the run weighs on both alike.
rounds=5
slice=$(python3 -c "print(max(1, round($seconds / $rounds)))")
reference_rates=() engine_rates=()
for _ in $(seq "$rounds"); do
  reference_rates+=("$(rate "$reference_url")")
  engine_rates+=("$(rate "$engine_url")")
done
mean() { python3 -c "import sys; v=[float(x) for x in sys.argv[1:]]; print(round(sum(v)/len(v), 2))" "$@"; }
reference=$(mean "${reference_rates[@]}")
engine=$(mean "${engine_rates[@]}")
percent=$(python3 -c "print(round(100*$engine/$reference, 1))")
printf '%-40s %10s req/s\n' "reference C CGI program (ODBC, SQLite)" "$reference" "kvrcgi kivPrintTable, 100 rows" "$engine"
printf 'kvrcgi reaches %s %% of the reference (target: at least 80 %%)\n' "$percent"
