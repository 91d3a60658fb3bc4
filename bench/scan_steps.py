#!/usr/bin/python3
"""The steps of adaptive runs (cfl > 0) in a scan: how long the steps were where the flux is
averaged, against the fixed steps such a run would need.

  bench/scan_steps.py OUT     OUT a scan directory of scripts/scan (or any directory of runs)

Per run: C, the seed, the steps and the mean step of the whole run, and inside the window that
scripts/analyse averaged over (summary.json) the mean step and the smallest and largest step the
controller chose at an output (the series steps and dt of the run's field history tavo.nc; the
steps shortened to land on an output, down to half of the controller's, are left out of these
two). The controller's step is cfl/1.04 to cfl/1.04^2 of the largest stable step of the state, so
the smallest one says how short a fixed step must be to hold through the window. The last column
is the explicit coupling's limit on a fixed step, (40/42)/(C (1 + 1/k^2)) at the smallest
wavenumber k of the box: with fixed steps no run of that C could step longer (the E x B drift may
demand less).
"""
import glob
import json
import math
import os
import sys

import numpy as np


def coupling_limit(parameters):
    """The explicit coupling's limit on a fixed step (cold ions, ordinary coupling): 40/42, the
    fixed step's limit on the negative real axis, over the coupling's rate C (1 + 1/k^2) at the
    smallest wavenumber 2 pi/ly."""
    k = 2 * math.pi / parameters["ly"]
    return (40.0 / 42.0) / (abs(parameters["chat"]) * (1 + 1 / k ** 2))


def run_steps(run):
    """A row for the run in directory `run`, None when it has no summary or no step series."""
    import xarray as xr
    try:
        with open(os.path.join(run, "summary.json")) as f:
            summary = json.load(f)
        with xr.open_dataset(os.path.join(run, "tavo.nc")) as ds:
            if "steps" not in ds:
                return None
            times = ds["series_time"].values
            steps, nominal = ds["steps"].values, ds["dt"].values
    except (OSError, ValueError, KeyError):
        return None
    p = summary["parameters"]
    start, end = summary["window"]["t_start"], summary["window"]["t_end"]
    # Entry i counts the steps from the output before it to series_time[i].
    inside = (times > start) & (times <= end) & np.isfinite(steps)
    total = summary["steps"]
    return {"C": abs(p["chat"]), "seed": p.get("iseed", 0), "steps": total["steps"], "mean": total["mean"],
            "window": (start, end), "window_mean": (end - start) / steps[inside].sum(),
            "window_smallest": nominal[inside].min(), "window_largest": nominal[inside].max(),
            "saturated": summary["saturated"], "fixed_limit": coupling_limit(p)}


def main(argv):
    if len(argv) != 1 or argv[0] in ("-h", "--help"):
        print(__doc__)
        return 0 if argv and argv[0] in ("-h", "--help") else 1
    rows = [r for r in (run_steps(os.path.dirname(s)) for s in glob.glob(os.path.join(argv[0], "*", "summary.json")))
            if r]
    if not rows:
        print(f"| no adaptive runs with a summary in {argv[0]}", file=sys.stderr)
        return 1
    print("| C | seed | steps | mean dt, whole run | window | mean dt in it (controller's smallest–largest) | saturated |"
          " coupling's fixed-step limit |")
    print("|---|---|---|---|---|---|---|---|")
    for r in sorted(rows, key=lambda r: (r["C"], r["seed"])):
        print(f"| {r['C']:g} | {r['seed']} | {r['steps']} | {r['mean']:.4f} | t {r['window'][0]:g}–{r['window'][1]:g} | "
              f"{r['window_mean']:.4f} ({r['window_smallest']:.4f}–{r['window_largest']:.4f}) | "
              f"{'yes' if r['saturated'] else 'no'} | {r['fixed_limit']:.4f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
