#!/usr/bin/python3
"""Prints the Graph road's round-trip table of scripts/run-bench-mail.sh,
beside the SMTP road's best row of the same run.

    graph-rtt-table.py DIR ORDERS RTT_MS SMTP_FOLDER...

DIR/<case>/ holds, for each case (direct-fresh, direct-kept, proxy-fresh,
proxy-kept), what bench/mail/GraphRoadBench.cpp wrote in "times" (a line an
order: kind, start and end in ms since the epoch, ms taken), the lines of
each relay in front of it ("relay-*", rtt-relay.py's: round trips, ms,
flights, accepted at in s since the epoch) and "delivered" (how many mails
the Graph-like service took in that case). A connection belongs to the order
during which the relay accepted it; the warm-up order of a kept token is not
counted. Each SMTP_FOLDER holds the SMTP road's "relay" and "times" files
and "delivered" (rtt_row's, this tree's side); the one with the fewest round trips is shown.
"""
import glob
import os
import statistics
import sys

CASES = [("direct-fresh", "direct, fresh token"), ("direct-kept", "direct, kept token"),
         ("proxy-fresh", "via Squid, fresh token"), ("proxy-kept", "via Squid, kept token")]
GOALS = {"direct-fresh": 6, "direct-kept": 3}


def lines(path):
    with open(path) as f:
        return [l.split() for l in f if l.strip()]


def spread(values):
    lo, hi = min(values), max(values)
    return "%d" % lo if lo == hi else "%d-%d" % (lo, hi)


def graph_case(folder):
    orders = [(l[0], int(l[1]), int(l[2]), float(l[3])) for l in lines(folder + "/times")]
    connections = []
    for relay in sorted(glob.glob(folder + "/relay-*")):
        connections += [(int(l[0]), float(l[3]) * 1000.0) for l in lines(relay)]
    trips, counts, times = [], [], []
    unplaced = len(connections)
    for kind, start, end, ms in orders:
        # The relay's clock and the program's are the same one, read in ms
        # on one side: a millisecond of slack at each end.
        mine = [t for t, at in connections if start - 1 <= at <= end + 1]
        unplaced -= len(mine)
        if kind == "warm-up":
            continue
        trips.append(sum(mine))
        counts.append(len(mine))
        times.append(ms)
    with open(folder + "/delivered") as f:
        delivered = int(f.read().split()[0])
    return {"trips": trips, "connections": counts, "times": times, "unplaced": unplaced,
            "delivered": "%d/%d" % (delivered, len(orders))}


def smtp_best(folders):
    rows = []
    for folder in folders:
        trips = [int(l[0]) for l in lines(folder + "/relay")]
        times = [float(l[0]) for l in lines(folder + "/times")]
        delivered = [l for l in lines(folder + "/delivered") if l[0] == "delivered"]
        rows.append((statistics.median(trips), os.path.basename(folder), trips, times, len(delivered)))
    # Fewest round trips first, then the quicker.
    rows.sort(key=lambda r: (r[0], statistics.median(r[3])))
    return rows[0]


def main():
    folder, orders, rtt_ms = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    row = "  %-34s %11s %11s %8s  %-20s %9s"
    print((row % ("", "round trips", "connections", "time/RTT", "median ms per order", "delivered")).rstrip())
    print((row % ("", "per order", "per order", "", "(min-max)", "")).rstrip())
    unplaced = 0
    for key, label in CASES:
        f = graph_case("%s/%s" % (folder, key))
        unplaced += f["unplaced"]
        median = statistics.median(f["times"])
        goal = "   (goal: at most %d)" % GOALS[key] if key in GOALS else ""
        print(row % ("Graph, " + label, spread(f["trips"]), spread(f["connections"]), "%.2f" % (median / rtt_ms),
                     "%.0f (%.0f-%.0f)" % (median, min(f["times"]), max(f["times"])), f["delivered"]) + goal)
    _, name, trips, times, delivered = smtp_best(sys.argv[4:])
    median = statistics.median(times)
    connections = "%g" % (len(trips) / delivered) if delivered else "-"
    print(row % ("SMTP road, best row (%s)" % name.split(".")[0], spread(trips), connections, "%.2f" % (median / rtt_ms),
                 "%.0f (%.0f-%.0f)" % (median, min(times), max(times)), "%d/%d" % (delivered, orders)))
    print("  round trips: counted by the relay, summed over the order's connections (1 for the connect, 1 for")
    print("  each flight of data the client waited for); a kept token's first order, which fetched it, is not")
    print("  counted; via Squid the relay sits between the road and Squid, which tunnels (CONNECT) to the")
    print("  services by names only it resolves; delivered: mails the service took, of the orders the case ran")
    print("  (a kept token's first order too); SMTP: this tree's road over STARTTLS, the round-trip rows' best.")
    if unplaced:
        print("  connections the relays saw outside every order: %d" % unplaced)


if __name__ == "__main__":
    main()
