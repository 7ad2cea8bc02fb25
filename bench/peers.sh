#!/usr/bin/env bash
# The end-to-end workload of e2e_bench.cpp (BY groups of 240 monthly rows, three
# analysis columns, ACCUMULATE=TOTAL, OUT= and OUTSUM=) run in one go through
# velmoranth (all threads, one thread, and with OUTDECOMP=), through an in-process
# columnar SQL engine (the @duckdb/node-api package on all cores and on one thread,
# CSV in and out) and through Debian's python3-pandas (one groupby with a monthly
# grouper); prints the wall time and peak memory of each and the ratios to
# velmoranth. Run by hand, not by CI:
#
#   bench/peers.sh [GROUPS] [BUILD_DIR]      (defaults: 10000 and build)
#
# The engine is installed into a temporary folder from the npm registry: the
# exact versions below are fetched with `npm pack`, and each tarball is unpacked
# only when its sha512 matches both the value pinned here and the registry's
# published "integrity" field. Nothing is installed anywhere else.
set -euo pipefail
cd "$(dirname "$0")/.."
groups=${1:-10000}
build=${2:-build}
command="$build/velmoranth"
[ -x "$command" ] || { echo "no command at $command: build it first" >&2; exit 2; }
py=/usr/bin/python3
"$py" -c 'import pandas' 2>/dev/null || { echo "python3-pandas is not installed (apt-get install python3-pandas)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vm-peers-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out"

# ---- the input: the generator of e2e_bench.cpp, value for value
"$py" - "$groups" "$work/in/sales.csv" <<'EOF'
import sys
groups, path = int(sys.argv[1]), sys.argv[2]
mask = (1 << 64) - 1
state = 88172645463325252
out = ["group,date,a,b,c\n"]
with open(path, "w") as f:
    f.write(out[0])
    for g in range(groups):
        lines = []
        for m in range(240):
            state ^= (state << 13) & mask
            state ^= state >> 7
            state ^= (state << 17) & mask
            r = state
            lines.append("G%05d,%d-%02d-01,%d.%02d,%d,%d.%d\n" % (
                g, 2000 + m // 12, m % 12 + 1, 100 + r % 900, (r >> 10) % 100,
                (r >> 20) % 5000, (r >> 34) % 80, (r >> 44) % 10))
        f.write("".join(lines))
EOF

# ---- the engine, verified before it is unpacked
engine_version=1.5.6-r.1
packages=(
  "@duckdb/node-api|sha512-yIPol6P4EQmsAUsb27donJf7iADrM31Ei/WkvhkZpSscjhEErYsuF19lsJ/qz5mUWxsKFQpLdjvrlhPQnMTBqw=="
  "@duckdb/node-bindings|sha512-/pWlTyvKC1d16iSMJCBAPwlmzoeXRs5Y9cqG+TpKd/YAW6Ke05FJg099v/Im2bkS9BgznNyNcAK1NxA1eQhSUw=="
  "@duckdb/node-bindings-linux-x64|sha512-IXcrZJE6kEqM0Z4wwdVnGBHX/frOS33VPNAwDXQ/Q+Fs84b058Qe94chrCCIcNJlG8Y3UHIUU4eBeCQxW5mN1Q=="
)
engine="$work/engine"
mkdir -p "$engine/tarballs" "$engine/node_modules"
for entry in "${packages[@]}"; do
  name=${entry%%|*}
  pinned=${entry#*|}
  published=$(npm view "$name@$engine_version" dist.integrity)
  if [ "$published" != "$pinned" ]; then
    echo "$name@$engine_version: the registry publishes $published, not the pinned $pinned" >&2
    exit 1
  fi
  tarball=$(cd "$engine/tarballs" && npm pack --silent "$name@$engine_version")
  got="sha512-$("$py" -c 'import base64,hashlib,sys; print(base64.b64encode(hashlib.sha512(open(sys.argv[1],"rb").read()).digest()).decode())' "$engine/tarballs/$tarball")"
  if [ "$got" != "$pinned" ]; then
    echo "$name@$engine_version: the tarball's sha512 is $got, not $pinned; not unpacked" >&2
    exit 1
  fi
  mkdir -p "$engine/node_modules/$name"
  tar -xzf "$engine/tarballs/$tarball" -C "$engine/node_modules/$name" --strip-components=1 --no-same-owner
done

cat >"$engine/run.mjs" <<'EOF'
import { DuckDBInstance } from '@duckdb/node-api';
const [input, out, sum, threads] = process.argv.slice(2);
const db = await DuckDBInstance.create(':memory:', { threads });
const c = await db.connect();
await c.run(`CREATE TABLE acc AS
  SELECT "group", date_trunc('month', date) AS date, sum(a) AS a, sum(b) AS b, sum(c) AS c
  FROM read_csv('${input}') GROUP BY ALL ORDER BY 1, 2`);
await c.run(`COPY acc TO '${out}' (HEADER)`);
const stats = (v) => `SELECT "group", '${v}' AS name, count(*) AS nobs, count(${v}) AS n,
  count(*) - count(${v}) AS nmiss, min(${v}) AS min, max(${v}) AS max, avg(${v}) AS mean,
  stddev_samp(${v}) AS stddev, sum(${v}) AS sum FROM acc GROUP BY 1`;
await c.run(`COPY (${stats('a')} UNION ALL ${stats('b')} UNION ALL ${stats('c')} ORDER BY 1, 2)
  TO '${sum}' (HEADER)`);
EOF

cat >"$work/pandas_run.py" <<'EOF'
import sys
import pandas as pd
inp, out, summ = sys.argv[1:4]
df = pd.read_csv(inp, parse_dates=["date"])
acc = df.groupby(["group", pd.Grouper(key="date", freq="MS")])[["a", "b", "c"]].sum().reset_index()
acc.to_csv(out, index=False)
acc.groupby("group")[["a", "b", "c"]].agg(["count", "min", "max", "mean", "std", "sum"]).to_csv(summ)
EOF

cat >"$work/acc.vm" <<'EOF'
proc velmoranth data=in.sales out=work.out outsum=work.sum;
  by group;
  id date interval=month accumulate=total;
  var a b c;
run;
EOF
cat >"$work/decomp.vm" <<'EOF'
proc velmoranth data=in.sales outdecomp=work.dec;
  by group;
  id date interval=month accumulate=total;
  var a b c;
  decomp tcc sc ic sa;
run;
EOF

# ---- the runs: wall seconds and peak resident kilobytes of each
declare -A wall peak
measure() {
  local key=$1
  shift
  local t="$work/time.txt"
  /usr/bin/time -f "%e %M" -o "$t" "$@" >/dev/null 2>"$work/$key.err" || {
    echo "$key failed:" >&2
    cat "$work/$key.err" >&2
    exit 1
  }
  read -r wall[$key] peak[$key] <"$t"
}
cores=$(nproc)
vm=("$command" --lib in="$work/in" --work "$work/out" --log "$work/vm.log")
measure vm "${vm[@]}" "$work/acc.vm"
measure vm1 "${vm[@]}" --set THREADS=1 "$work/acc.vm"
measure vm_decomp "${vm[@]}" "$work/decomp.vm"
measure vm_decomp1 "${vm[@]}" --set THREADS=1 "$work/decomp.vm"
measure engine node "$engine/run.mjs" "$work/in/sales.csv" "$work/out/e.csv" "$work/out/es.csv" "$cores"
measure engine1 node "$engine/run.mjs" "$work/in/sales.csv" "$work/out/e1.csv" "$work/out/es1.csv" 1
measure pandas "$py" "$work/pandas_run.py" "$work/in/sales.csv" "$work/out/p.csv" "$work/out/ps.csv"

rows=$((groups * 240))
mb=$(du -m "$work/in/sales.csv" | cut -f1)
echo "$groups BY groups x 240 monthly rows x 3 columns ($rows rows, $mb MB CSV), $cores cores"
printf '%-52s %8s %10s %10s\n' "system" "wall s" "peak MB" "wall/vm"
row() {
  awk -v n="$1" -v w="${wall[$2]}" -v p="${peak[$2]}" -v base="${wall[${3:-vm}]}" \
    'BEGIN { printf "%-52s %8.2f %10.0f %10.2f\n", n, w, p / 1024, w / base }'
}
row "velmoranth (THREADS=$cores)" vm
row "velmoranth (THREADS=1)" vm1
row "columnar SQL engine $engine_version ($cores threads)" engine
row "columnar SQL engine $engine_version (1 thread)" engine1
row "pandas $("$py" -c 'import pandas; print(pandas.__version__)') (one groupby, monthly grouper)" pandas
echo
echo "OUTDECOMP= (TCC SC IC SA) of $((groups * 3)) series, $(du -m "$work/out/dec.csv" | cut -f1) MB written:"
row "velmoranth (THREADS=$cores)" vm_decomp vm_decomp
row "velmoranth (THREADS=1)" vm_decomp1 vm_decomp
