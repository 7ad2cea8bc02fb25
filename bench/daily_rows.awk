# Rows of daily dates over twenty years for the accumulation benches, written with
#   mawk -v n=ROWS [-v groups=BY_GROUPS] -f bench/daily_rows.awk >FILE
# (about a million rows a second). BY groups A, B, ... (at most 26) of n/groups rows
# each, in BY order; every group spans the same 7,300 days, its rows spread evenly
# over them; two series: qty (1 to 7) and amount (0.00 to 99.90).
BEGIN {
  if (groups == "") groups = 1
  if (groups < 1 || groups > 26) { print "groups: 1 to 26" >"/dev/stderr"; exit 2 }
  print "store,date,qty,amount"
  split("31 28 31 30 31 30 31 31 30 31 30 31", ml, " ")
  days = 7300; i = 0
  for (g = 0; g < groups; g++) {
    store = sprintf("%c", 65 + g)
    rows = int(n * (g + 1) / groups) - int(n * g / groups)
    per = rows / days; y = 2000; m = 1; d = 1; cur = 0
    for (j = 0; j < rows; j++) {
      k = int(j / per)
      while (cur < k) {
        cur++; d++
        lim = ml[m]; if (m == 2 && y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) lim = 29
        if (d > lim) { d = 1; m++; if (m > 12) { m = 1; y++ } }
      }
      printf "%s,%04d-%02d-%02d,%d,%.2f\n", store, y, m, d, i % 7 + 1, (i % 1000) / 10
      i++
    }
  }
}
