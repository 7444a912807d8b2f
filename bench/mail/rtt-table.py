#!/usr/bin/python3
"""Prints the round-trip table of scripts/run-bench-mail.sh from the files
its runs left in DIR/<row>.<side>/: "relay" (rtt-relay.py, a line per
connection), "times" (ms of each SendOrderMail) and "delivered" (the
server, a line per mail).

    rtt-table.py DIR ORDERS RTT_MS
"""
import statistics
import sys

ROWS = [("login", "AUTH LOGIN and PLAIN"), ("plain", "AUTH PLAIN only")]
SIDES = ("before", "after")


def lines(path):
    with open(path) as f:
        return [l.split() for l in f if l.strip()]


def spread(values):
    """One figure when all agree, else the range."""
    lo, hi = min(values), max(values)
    return "%d" % lo if lo == hi else "%d-%d" % (lo, hi)


def side_figures(folder, orders, rtt_ms):
    relay = lines(folder + "/relay")
    times = [float(l[0]) for l in lines(folder + "/times")]
    delivered = lines(folder + "/delivered")
    median = statistics.median(times)
    return {
        "trips": [int(l[0]) for l in relay],
        "median": median,
        "min": min(times),
        "max": max(times),
        "per_rtt": median / rtt_ms,
        "delivered": "%d/%d" % (len(delivered), orders),
        "login": ",".join(sorted({l[1] for l in delivered})),
    }


def main():
    folder, orders, rtt_ms = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    print("  %-22s %-13s %-13s %-27s %-7s %-11s %s" %
          ("server offers", "round trips", "time/RTT", "ms per order: median (min-max)", "ratio",
           "delivered", "logged in with"))
    print("  %-22s %-13s %-13s %-27s %-7s %-11s %s" %
          ("", "before after", "before after", "before          after", "a/b", "before after",
           "before, after"))
    for key, label in ROWS:
        f = {side: side_figures("%s/%s.%s" % (folder, key, side), orders, rtt_ms) for side in SIDES}
        b, a = f["before"], f["after"]
        print("  %-22s %6s %6s %6.2f %6.2f  %4.0f (%4.0f-%4.0f) %4.0f (%4.0f-%4.0f) %6.3f  %-5s %-5s %s, %s" %
              (label, spread(b["trips"]), spread(a["trips"]), b["per_rtt"], a["per_rtt"],
               b["median"], b["min"], b["max"], a["median"], a["min"], a["max"],
               a["median"] / b["median"], b["delivered"], a["delivered"], b["login"], a["login"]))
    print("  round trips: counted by the relay (1 for the connect, 1 for each flight of server data the client")
    print("  waited for); time/RTT: the median time per order divided by the RTT, as a cross-check.")


if __name__ == "__main__":
    main()
