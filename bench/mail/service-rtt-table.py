#!/usr/bin/python3
"""Prints the order service road's round-trip table of
scripts/run-bench-mail.sh.

    service-rtt-table.py DIR ORDERS RTT_MS

DIR/<case>/ holds, for each case (direct, proxy), what
bench/mail/ServiceRoadBench.cpp wrote in "times", the lines of the relay in
front of the service or of Squid ("relay-*") and "delivered" (how many
orders the service's spool gained in that case): the files the Graph road's
cases have, counted the same way (graph-rtt-table.py's graph_case).
"""
import importlib.util
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = [("direct", "direct"), ("proxy", "via Squid")]
GOALS = {"direct": 3}


def graph_table():
    found = importlib.util.spec_from_file_location("graph_rtt_table", os.path.join(HERE, "graph-rtt-table.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def main():
    folder, orders, rtt_ms = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    graph = graph_table()
    row = "  %-34s %11s %11s %8s  %-20s %9s"
    print((row % ("", "round trips", "connections", "time/RTT", "median ms per order", "delivered")).rstrip())
    print((row % ("", "per order", "per order", "", "(min-max)", "")).rstrip())
    unplaced = 0
    for key, label in CASES:
        f = graph.graph_case("%s/%s" % (folder, key))
        unplaced += f["unplaced"]
        median = statistics.median(f["times"])
        goal = "   (goal: %d)" % GOALS[key] if key in GOALS else ""
        print(row % ("order service, " + label, graph.spread(f["trips"]), graph.spread(f["connections"]),
                     "%.2f" % (median / rtt_ms), "%.0f (%.0f-%.0f)" % (median, min(f["times"]), max(f["times"])),
                     f["delivered"]) + goal)
    print("  round trips: counted by the relay, summed over the order's connections (1 for the connect, 1 for")
    print("  each flight of data the client waited for); via Squid the relay sits between the road and Squid,")
    print("  which tunnels (CONNECT) to the service by a name only it resolves; delivered: orders the service's")
    print("  spool gained, of the orders the case ran (%d)." % orders)
    if unplaced:
        print("  connections the relays saw outside every order: %d" % unplaced)


if __name__ == "__main__":
    main()
