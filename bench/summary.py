#!/usr/bin/env python3
"""Summarises a morvelta-bench JSON result: the medians, and the ratios that
the performance goals are stated in.

    morvelta-bench --benchmark_out=result.json --benchmark_out_format=json
    bench/summary.py result.json
"""
import json
import os
import sys


def load(path):
    with open(path) as f:
        data = json.load(f)
    medians, counters = {}, {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name = b["run_name"]
        for suffix in ("/min_time", "/repeats", "/real_time"):
            name = name.split(suffix)[0]
        unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
        medians[name] = b["real_time"] * unit
        counters[name] = {k: v for k, v in b.items()
                          if k in ("extra_KiB", "nodes", "extra_minus_nodes_KiB")}
    return data.get("context", {}), medians, counters


def main():
    context, t, counters = load(sys.argv[1])
    measured = {n.rsplit("/", 1)[-1] for n in t}
    pictures = [p for p in ("photo12", "photo1", "photo025", "crop512", "thumb", "flat12")
                if p in measured] or sorted(measured)
    print("Machine: %s processors (nproc %d), %s" % (
        context.get("num_cpus", "?"), os.cpu_count(), context.get("date", "")))
    print()
    print("| benchmark | " + " | ".join(pictures) + " |")
    print("|---|" + "---:|" * len(pictures))
    names = []
    for n in t:
        base = n.rsplit("/", 1)[0]
        if base not in names:
            names.append(base)
    # The run may take the benchmarks in random order: the table keeps one.
    order = ["floor/memcpy", "floor/histogram", "floor/lookup-map"]
    order += ["quantize/%s/%s" % (p, d) for p in ("median-cut", "popularity", "default")
              for d in ("none", "ordered", "jitter")]
    order += ["stage/histogram", "stage/median-cut", "stage/map/none", "stage/map/ordered",
              "stage/map/jitter", "peer/libimagequant-s10", "peer/leptonica-mediancut",
              "peer/leptonica-octree"]
    names.sort(key=lambda n: (order.index(n) if n in order else len(order), n))
    for base in names:
        cells = []
        for p in pictures:
            v = t.get(base + "/" + p)
            cells.append("%.2f ms" % v if v is not None else "")
        print("| `%s` | %s |" % (base, " | ".join(cells)))
    print()

    def get(name):
        return t.get(name)

    p = "photo12" if "photo12" in pictures else pictures[0]
    floors = (get("floor/histogram/" + p) or 0) + (get("floor/lookup-map/" + p) or 0)
    rows = []

    def goal(text, value, limit, better="<="):
        if value is None:
            rows.append((text, "not measured", limit, "-"))
            return
        ok = value <= limit if better == "<=" else value >= limit
        rows.append((text, "%.2f" % value, ("%s %.2f" % (better, limit)), "met" if ok else "NOT met"))

    for dither, limit in (("none", 0.8), ("ordered", 1.0), ("jitter", 1.4)):
        q = get("quantize/median-cut/%s/%s" % (dither, p))
        goal("median-cut/%s / (floor histogram + floor lookup-map)" % dither,
             q / floors if q and floors else None, limit)
    q = get("quantize/median-cut/none/" + p)
    v = get("peer/libimagequant-s10/" + p)
    goal("libimagequant-s10 / median-cut/none (times faster)", v / q if v and q else None, 30.0, ">=")
    # Small pictures: the call against its two plain loops, and Leptonica's
    # median cut at every size.
    for small, limit in (("thumb", 3.0), ("crop512", 1.0)):
        if small in pictures:
            f = (get("floor/histogram/" + small) or 0) + (get("floor/lookup-map/" + small) or 0)
            q2 = get("quantize/median-cut/none/" + small)
            goal("%s: median-cut/none / (floor histogram + floor lookup-map)" % small,
                 q2 / f if q2 and f else None, limit)
    for size in ("thumb", "photo025", "photo1", "photo12"):
        if size in pictures:
            v, q2 = get("peer/leptonica-mediancut/" + size), get("quantize/median-cut/none/" + size)
            goal("%s: leptonica-mediancut / median-cut/none (times faster)" % size,
                 v / q2 if v and q2 else None, 3.0, ">=")
    if "photo1" in pictures and "photo12" in pictures:
        a, b = get("quantize/median-cut/none/photo12"), get("quantize/median-cut/none/photo1")
        goal("photo12 / photo1 (12 within 25%: 9.6 .. 15)", a / b if a and b else None, 9.6, ">=")
    if "flat12" in pictures and "photo12" in pictures:
        a, b = get("quantize/median-cut/none/flat12"), get("quantize/median-cut/none/photo12")
        goal("flat12 / photo12", a / b if a and b else None, 1.0)
    c = counters.get("quantize/median-cut/none/" + p, {})
    if c:
        goal("memory beyond input, output and nodes, KiB", c["extra_minus_nodes_KiB"], 1024.0)
    print("| goal (%s) | measured | target | |" % p)
    print("|---|---:|---:|---|")
    for r in rows:
        print("| %s | %s | %s | %s |" % r)
    if c:
        print()
        print("Peak heap of one `quantize/median-cut/none/%s` call beyond its input and output: "
              "%.0f KiB, of which %d histogram nodes take %.0f KiB." % (
                  p, c["extra_KiB"], c["nodes"], c["extra_KiB"] - c["extra_minus_nodes_KiB"]))


if __name__ == "__main__":
    main()
