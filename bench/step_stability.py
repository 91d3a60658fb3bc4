#!/usr/bin/python3
"""The growth table of the adaptive steps (the head of src/scheme/step_control.cpp), computed.

  bench/step_stability.py            the table
  bench/step_stability.py --check    exit 1 unless the program's table (read from
                                     src/scheme/step_control.cpp) lies inside the computed one
  bench/step_stability.py --linear   the controller's limit against the linear modes of the
                                     Hasegawa-Wakatani model (about a minute)

The update of src/scheme/timestep.cpp on the test equation n' = i w n, taken explicitly (the E x B
advection and the drive, the terms the adaptive steps keep explicit), with steps that grow by the
ratio q every step: the levels lie at h, h/q, h/q^2 before the new time, and the weights of the
variable-step BDF3 with its extrapolated right-hand side are those of such steps. Frozen at these
weights, the recursion n_new = l0 n0 - l1 n1 + l2 n2 + g i w (s0 n0 - s1 n1 + s2 n2) has the
characteristic polynomial
    r^3 - (l0 + i g w s0) r^2 + (l1 + i g w s1) r - (l2 + i g w s2),
and the step is stable while its three roots lie in the unit disc. For every q the largest h w
up to which that holds is printed as a fraction of the equal-step limit (0.634 in the program);
q at which even w = 0 is unstable is not zero-stable at all. The weights are computed here from
their definition (Lagrange polynomials through the levels), independently of the program's
formulas.

--linear: the whole step of the adaptive mode on the linear Hasegawa-Wakatani model (cold ions,
ordinary coupling, 512^2 on the box 2 pi/0.15, no E x B drift): per Fourier mode the densities
(ne, ni) with the potential phi = -(ne - ni)/P, P = k^2; the drive -d_y phi (centred difference,
frequency w = sin(ky dy)/dy) explicit, the coupling -C (ne - phi) implicit, at equal steps. The
step is taken as stable while no mode grows by more per step than twice the fastest physical
growth rate allows (the linear modes grow: a bound of 1 would count the fastest mode's own small
error as instability), and this largest step is set against the program's limit
L = 0.634/drive, drive = max w/(1 + P) (step_control.cpp).
"""
import os
import re
import sys

import numpy as np

RATIOS = [1.02, 1.05, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.65]
SOURCE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "src", "scheme", "step_control.cpp")


def program_table(path=SOURCE):
    """The program's table: growth ratio -> the share of the limit it allows at that ratio."""
    text = open(path).read()
    arrays = [re.search(name + r"\[\] = \{([^}]*)\}", text) for name in ("growth_ratio", "growth_share")]
    if not all(arrays):
        raise SystemExit(f"| no growth_ratio and growth_share tables in {path}")
    ratios, shares = ([float(v) for v in a.group(1).split(",")] for a in arrays)
    return dict(zip(ratios, shares))


def weights(h0, h1, h2):
    """BDF3 on levels at times -h1-h2, -h1, 0 and the new one h0, with the explicit part extrapolated
    from the three old levels: n_new = sum a_j n_j + sum b_j f_j + g L n_new (j = 0 the newest old
    level; the slopes b_j include the factor g of the implicit part L). Returns a, b and g."""
    old = np.array([0.0, -h1, -h1 - h2])
    nodes = np.concatenate([[h0], old])
    # Derivative at h0 of the Lagrange basis through the four nodes.
    deriv = []
    for j in range(4):
        others = [nodes[m] for m in range(4) if m != j]
        denominator = np.prod([nodes[j] - x for x in others])
        total = 0.0
        for skip in range(3):
            total += np.prod([h0 - others[m] for m in range(3) if m != skip])
        deriv.append(total / denominator)
    deriv = np.array(deriv)
    # Extrapolation of f to h0 from the old levels.
    extrapolation = np.array([np.prod([(h0 - old[m]) / (old[j] - old[m]) for m in range(3) if m != j])
                              for j in range(3)])
    g = 1.0 / deriv[0]
    return -deriv[1:] * g, g * extrapolation, g


def largest_root(q, w):
    a, b, _ = weights(1.0, 1.0 / q, 1.0 / q ** 2)
    z = 1j * w
    coefficients = [1.0, -(a[0] + z * b[0]), -(a[1] + z * b[1]), -(a[2] + z * b[2])]
    return max(abs(np.roots(coefficients)))


def stable_up_to(q, tolerance=1e-9):
    """The largest w with every w' in (0, w] stable (0 when w = 0 itself is not)."""
    if largest_root(q, 0.0) > 1 + tolerance:
        return 0.0
    grid = np.linspace(0.0, 1.2, 2401)
    last = 0.0
    for w in grid[1:]:
        if largest_root(q, w) > 1 + tolerance:
            low, high = last, w
            for _ in range(50):
                middle = 0.5 * (low + high)
                low, high = (middle, high) if largest_root(q, middle) <= 1 + tolerance else (low, middle)
            return low
        last = w
    return last


def linear_limits(couplings=(0.1, 0.5, 1.0, 2.0, 5.0), n=512, box=2 * np.pi / 0.15, kx_indices=24):
    """[(C, L, the largest stable step)] of the whole step on the linear modes (see --linear)."""
    hy = n / box
    ix, jy = np.meshgrid(np.arange(kx_indices), np.arange(1, n // 2 + 1), indexing="ij")
    kx, ky = 2 * np.pi * hy * ix / n, 2 * np.pi * hy * jy / n
    p = (kx ** 2 + ky ** 2).ravel()
    w = (hy * np.sin(2 * np.pi * jy / n)).ravel()
    a, b, unit = weights(1.0, 1.0, 1.0)  # at equal steps h: levels a, slopes h b, implicit factor h unit
    rows = []
    for c in couplings:
        explicit = np.zeros((p.size, 2, 2), complex)
        explicit[:, 0, 0] = explicit[:, 1, 0] = 1j * w / p
        explicit[:, 0, 1] = explicit[:, 1, 1] = -1j * w / p
        implicit = np.zeros((p.size, 2, 2), complex)
        implicit[:, 0, 0], implicit[:, 0, 1] = -c * (1 + 1 / p), c / p
        fastest = max(np.linalg.eigvals(explicit + implicit).real.max(), 0.0)

        def unstable(h):
            solve = np.linalg.inv(np.eye(2) - h * unit * implicit)
            step = np.zeros((p.size, 6, 6), complex)
            for j in range(3):
                step[:, 0:2, 2 * j:2 * j + 2] = solve @ (a[j] * np.eye(2) + h * b[j] * explicit)
            step[:, 2:4, 0:2] = step[:, 4:6, 2:4] = np.eye(2)
            return (np.abs(np.linalg.eigvals(step)).max(axis=1) > np.exp(2 * fastest * h)).any()

        limit = 0.634 / (w / (1 + p)).max()
        low, high = 0.0, None
        for h in limit * np.linspace(0.05, 3.0, 60):
            if unstable(h):
                high = h
                break
            low = h
        if high is not None:
            for _ in range(30):
                middle = 0.5 * (low + high)
                low, high = (low, middle) if unstable(middle) else (middle, high)
        rows.append((c, limit, low, high is None))
    return rows


def main(argv):
    if "--linear" in argv:
        print(f"{'C':>5} {'L':>8} {'stable up to':>13} {'L below it by':>14}")
        for c, limit, stable, beyond in linear_limits():
            print(f"{c:5g} {limit:8.4f} {('>' if beyond else '') + f'{stable:.4f}':>13} "
                  f"{('>' if beyond else '') + f'{100 * (1 - limit / stable):.0f} %':>14}")
        return 0
    program = program_table()
    equal = stable_up_to(1.0)
    print(f"equal steps: stable on the imaginary axis up to |h w| = {equal:.4f}")
    print(f"{'q':>6} {'|h w| limit':>12} {'fraction':>9} {'program':>8}")
    fractions = {}
    for q in sorted(set(RATIOS) | set(program)):
        limit = stable_up_to(q)
        fractions[q] = limit / equal
        shown = "not zero-stable" if limit == 0 else f"{limit / equal:9.3f}"
        print(f"{q:6.2f} {limit:12.4f} {shown:>9} {program.get(q, ''):>8}")
    if "--check" in argv:
        bad = [q for q, share in program.items() if share > fractions[q]]
        if bad:
            print("| the program allows more than the computed fraction at q = " + ", ".join(map(str, bad)))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
