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
    row = "  %-21s %6s %6s  %6s %6s  %-17s %-17s  %6s  %6s %6s  %-6s %-6s"
    groups = [("round trips", 13), ("time/RTT", 13), ("median ms per order (min-max)", 35), ("after/", 6),
              ("delivered", 13), ("logged in", 13)]
    print("  %-21s" % "" + "".join("  " + name.center(width) for name, width in groups).rstrip())
    print((row % ("server offers", "before", "after", "before", "after", "before", "after", "before",
                  "before", "after", "before", "after")).rstrip())
    for key, label in ROWS:
        f = {side: side_figures("%s/%s.%s" % (folder, key, side), orders, rtt_ms) for side in SIDES}
        b, a = f["before"], f["after"]
        print((row % (label, spread(b["trips"]), spread(a["trips"]), "%.2f" % b["per_rtt"], "%.2f" % a["per_rtt"],
                      "%.0f (%.0f-%.0f)" % (b["median"], b["min"], b["max"]),
                      "%.0f (%.0f-%.0f)" % (a["median"], a["min"], a["max"]), "%.3f" % (a["median"] / b["median"]),
                      b["delivered"], a["delivered"], b["login"], a["login"])).rstrip())
    print("  round trips: counted by the relay (1 for the connect, 1 for each flight of server data the client")
    print("  waited for); time/RTT: the median time per order divided by the RTT, as a cross-check; after/before:")
    print("  ratio of the medians; delivered: mails the server got; logged in with: the AUTH mechanism (or none).")


if __name__ == "__main__":
    main()
