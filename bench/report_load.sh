#!/usr/bin/env bash
# The HTML report of many BY groups in a browser, run by hand (not by CI) on a quiet
# machine:
#
#   bench/report_load.sh [BUILD_DIR]     (default build; RUNS=3 loads of each page)
#
# One step of 1,000 and one of 10,000 BY groups x 24 monthly rows, PRINT=SUMMARY
# PLOTS=(SERIES ACF), --html. Each report is loaded in Debian's headless chromium
# with a small script put before its body that writes the load event's time
# (performance.timing.loadEventEnd - navigationStart) into the page, which
# --dump-dom prints. Printed: the page's bytes per BY group, the best and the median
# load time of RUNS loads and the ratio of the two sizes' load times. Aim: 10,000
# BY groups load within 11 x the time of 1,000 (the page grows 10 x).
#
# Then a link to the middle BY group (#step1-by5000) is loaded in a window of
# 1024 x 768: the script also writes where that group's heading lies in the window
# and how far the page was scrolled. Aim: the heading at the window's top.
#
# With REF=path of another build's velmoranth command, the same for its reports
# (their sizes and load times, and the link when its report has the anchor).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-3}
ref=${REF:-}
case "$build" in /*) command="$build/velmoranth" ;; *) command="$(pwd)/$build/velmoranth" ;; esac
[ -x "$command" ] || { echo "no command at $command: build it first" >&2; exit 2; }
if [ -n "$ref" ] && [ ! -x "$ref" ]; then echo "no reference command at $ref (REF=)" >&2; exit 2; fi
command -v chromium >/dev/null || { echo "chromium is not installed" >&2; exit 2; }
py=/usr/bin/python3

work=$(mktemp -d "${TMPDIR:-/tmp}/vm-report-load-XXXXXX")
[ -d "$work" ] || exit 1
trap 'rm -rf "$work"' EXIT

# ---- the input: GROUPS BY groups of 24 monthly rows
make_input() {  # make_input GROUPS DIR
  mkdir -p "$2"
  "$py" - "$1" "$2/sales.csv" <<'EOF'
import random, sys
groups, path = int(sys.argv[1]), sys.argv[2]
draw = random.Random(20240611)
with open(path, "w") as f:
    f.write("group,date,a\n")
    for g in range(groups):
        f.write("".join("G%06d,%d-%02d-01,%d.%02d\n" % (
            g, 2000 + m // 12, m % 12 + 1, draw.randrange(100, 1000), draw.randrange(100)) for m in range(24)))
EOF
}
cat >"$work/p.vm" <<'EOF'
proc velmoranth data=in.sales out=work.out print=summary plots=(series acf);
  by group;
  id date interval=month accumulate=total;
  var a;
run;
EOF

# The page with the measuring script at the start of its head.
measured_copy() {  # measured_copy REPORT COPY
  "$py" - "$1" "$2" <<'EOF'
import sys
page = open(sys.argv[1], encoding="utf-8").read()
script = ("<script>addEventListener('load', function () { setTimeout(function () {"
          " var t = performance.timing, h = document.documentElement;"
          " h.setAttribute('data-load', t.loadEventEnd - t.navigationStart);"
          " var id = location.hash.slice(1), e = id && document.getElementById(id);"
          " if (e) { h.setAttribute('data-target-top', Math.round(e.getBoundingClientRect().top));"
          " h.setAttribute('data-target-tag', e.tagName.toLowerCase() + ' ' + e.textContent); }"
          " h.setAttribute('data-scrolled', Math.round(window.scrollY)); }, 0); });</script>")
at = page.index("<head>") + len("<head>")
open(sys.argv[2], "w", encoding="utf-8").write(page[:at] + script + page[at:])
EOF
}
chromium_flags=(--headless --disable-gpu --disable-dev-shm-usage --disable-background-networking --no-first-run
  --disable-component-update --disable-sync --window-size=1024,768)
if [ "$(id -u)" = 0 ]; then chromium_flags+=(--no-sandbox); fi
# The attributes the script wrote, as NAME=VALUE lines.
load_page() {  # load_page URL
  rm -rf "$work/profile"
  chromium "${chromium_flags[@]}" --user-data-dir="$work/profile" --dump-dom "$1" 2>/dev/null |
    head -c 4096 | grep -o 'data-[a-z-]*="[^"]*"' | sed 's/^data-//; s/="/=/; s/"$//' || true

}
field() { sed -n "s/^$1=//p" <<<"$2"; }

declare -A size per best median
measure() {  # measure KEY COMMAND GROUPS
  local key=$1 cmd=$2 groups=$3 out="$work/$1"
  mkdir -p "$out"
  "$cmd" --work "$out" --log "$out/vm.log" --lib in="$work/in$groups" --html "$out/report.html" --listing /dev/null \
    "$work/p.vm" || { echo "$key: the run failed" >&2; cat "$out/vm.log" >&2; exit 1; }
  size[$key]=$(stat -c %s "$out/report.html")
  per[$key]=$((size[$key] / groups))
  measured_copy "$out/report.html" "$out/measured.html"
  rm "$out/report.html"
  local times="$out/times"
  : >"$times"
  for ((i = 0; i < runs; i++)); do
    local got
    got=$(load_page "file://$out/measured.html")
    [ -n "$(field load "$got")" ] || { echo "$key: the page recorded no load time" >&2; exit 1; }
    field load "$got" >>"$times"
  done
  read -r best[$key] median[$key] < <(sort -g "$times" | awk '{ t[NR] = $1 } END { print t[1], t[int((NR + 1) / 2)] }')
}
row() {  # row LABEL KEY
  awk -v n="$1" -v s="${size[$2]}" -v p="${per[$2]}" -v b="${best[$2]}" -v m="${median[$2]}" \
    'BEGIN { printf "%-34s %9.1f %9d %9.2f %9.2f\n", n, s / 1048576, p, b / 1000, m / 1000 }'
}
link() {  # link KEY: the middle group's link
  local got
  got=$(load_page "file://$work/$1/measured.html#step1-by5000")
  if [ -z "$(field target-tag "$got")" ]; then
    echo "  #step1-by5000: no element of that id"
  else
    echo "  #step1-by5000: <$(field target-tag "$got")> at $(field target-top "$got") px from the window's top," \
      "page scrolled $(field scrolled "$got") px"
  fi
}

make_input 1000 "$work/in1000"
make_input 10000 "$work/in10000"
echo "velmoranth: $command"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-34s %9s %9s %9s %9s\n' "" "page MB" "B/group" "best s" "median s"
for n in 1000 10000; do measure "mine$n" "$command" "$n"; done
row "1,000 BY groups" mine1000
row "10,000 BY groups" mine10000
awk -v a="${best[mine10000]}" -v b="${best[mine1000]}" -v s="${size[mine10000]}" -v t="${size[mine1000]}" \
  'BEGIN { printf "  10,000 groups load in %.2f x the time of 1,000 (page %.2f x); aim <= 11: %s\n",
           a / b, s / t, a <= 11 * b ? "met" : "NOT met" }'
link mine10000
if [ -n "$ref" ]; then
  echo "reference: $ref"
  for n in 1000 10000; do measure "ref$n" "$ref" "$n"; done
  row "1,000 BY groups" ref1000
  row "10,000 BY groups" ref10000
  awk -v a="${best[ref10000]}" -v b="${best[ref1000]}" 'BEGIN { printf "  10,000 groups load in %.2f x the time of 1,000\n", a / b }'
  link ref10000
fi
