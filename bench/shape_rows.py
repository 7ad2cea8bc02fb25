"""Rows of the shapes of bench/peers.sh's section 6:

    python3 bench/shape_rows.py SHAPE GROUPS ROWS_A_GROUP >FILE

groups    GROUPS BY groups of daily rows (one a day from 2000-01-01), two series
wide      GROUPS BY groups of rows spread over twenty years, eight series
gaps      as wide with two series, every 7th month (counted from year 0) left out
hourly    GROUPS BY groups of hourly rows YYYY-MM-DDTHH:MM:SS, two series
shuffled  as wide with two series, each group's rows in no order (a fixed
          permutation of the group's days)
"""
import datetime
import sys

shape, groups, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
if shape not in ("groups", "wide", "gaps", "hourly", "shuffled"):
    sys.exit("shape: groups, wide, gaps, hourly or shuffled")
start = datetime.date(2000, 1, 1)
span = per if shape == "groups" else 7300
dates = [(start + datetime.timedelta(days=d)) for d in range(max(span, per // 24 + 1))]
texts = [d.isoformat() for d in dates]
out = sys.stdout
out.write("store,date,qty,amount" + (",s3,s4,s5,s6,s7,s8" if shape == "wide" else "") + "\n")


def values(i):
    return "%d,%.2f" % (i % 7 + 1, (i % 1000) / 10)


# the rows of a group after its BY value: the same in every group, so each is made once
lines = []
for j in range(per):
    if shape == "hourly":
        when = "%sT%02d:%02d:%02d" % (texts[j // 24], j % 24, (j * 7) % 60, (j * 13) % 60)
    else:
        k = (j * 7919) % per if shape == "shuffled" else j
        d = k if shape == "groups" else k * span // per
        if shape == "gaps" and (dates[d].year * 12 + dates[d].month) % 7 == 0:
            continue
        when = texts[d]
    line = "," + when + "," + values(j)
    if shape == "wide":
        line += "".join(",%d" % ((j * s) % 97) for s in range(3, 9))
    lines.append(line + "\n")
for g in range(groups):
    store = "S%06d" % g
    out.write("".join(store + line for line in lines))
