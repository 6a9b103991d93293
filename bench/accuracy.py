"""Accuracy of the module's functions against 50-digit mpmath.

    python bench/accuracy.py            # prints the markdown table (a minute or two)
    python bench/accuracy.py --quick    # a few rows per input class

Every function gets the same seeded float64 inputs as the peers that offer it
(numpy-quaternion, rowan, roma, transforms3d, each with its conventions
mapped onto ours and checked on generic rotations first).  The exact result is
computed from those float64 inputs in mpmath with 50 significant digits,
following the mathematical definition: the rotation an input quaternion q
stands for is that of q / |q|, so a kernel that does not normalise pays for
|q| differing from 1 by an ulp or so.

Errors: for numbers, vectors, quaternions and matrices, the largest
difference from the exact result in units in the last place of the exact
result's largest-magnitude component (quaternions up to sign, rotation
vectors up to the other representative of a half turn; near the identity
only a quaternion's vector part or a matrix's off-diagonal entries, which
carry the rotation there); for angle triples, the angle in radians of the
rotation between the one the returned angles describe and the exact one;
for the angle behind approx_equal, its absolute error in radians.

The exact arithmetic and the error measures are in accuracy_exact, the
peers' conventions mapped onto ours in accuracy_peers.
"""
import argparse
import math
import sys
from dataclasses import dataclass, field
from typing import Callable

import numpy as np

from mpmath import mp, mpf

from accuracy_exact import (AXES, axis_angle, conj, davenport_q, euler_q, matrix_of, mrow, mrp_of,
                            norm, polar, pow_q, qmul, quat_of_matrix, quat_of_mrp, rot_angle,
                            rot_error, rotvec_of, ulps, unit, xyz_angles)
from accuracy_peers import PEER_FNS

SAMPLES = 500
QUICK_SAMPLES = 6
PEERS = ("numpy-quaternion", "rowan", "transforms3d", "roma")


# ---------------------------------------------------------------- inputs

CLASSES = {
    "uniform": "uniform random rotations",
    "1e-8": "near the identity, angle ~1e-8",
    "1e-200": "near the identity, angle ~1e-200",
    "near pi": "angle pi - d, d from 1e-12 to 1e-2",
    "w~0": "|w| from 1e-300 to 1e-17, or 0",
    "gimbal": "middle angle 1e-12 to 1e-4 from gimbal lock",
}


def unit_vectors(rng, n):
    v = rng.normal(size=(n, 3))
    return v / np.linalg.norm(v, axis=1)[:, None]


def class_angles(cls, rng, n):
    """Rotation angles for the quaternion classes."""
    if cls == "uniform":
        return rng.uniform(0, np.pi, n)
    if cls in ("1e-8", "1e-200"):
        return float(cls) * rng.uniform(0.5, 2.0, n)
    return np.pi - 10.0 ** rng.uniform(-12, -2, n)


def quats(cls, rng, n, canonical=False):
    if cls == "uniform":
        q = rng.normal(size=(n, 4))
        q /= np.linalg.norm(q, axis=1)[:, None]
    else:
        axis = unit_vectors(rng, n)
        if cls == "w~0":
            w = 10.0 ** rng.uniform(-300, -17, n)
            w[: n // 8] = 0.0
            q = np.column_stack([axis, w * rng.choice([-1.0, 1.0], n)])
        elif cls == "near pi":
            d = 10.0 ** rng.uniform(-12, -2, n)
            q = np.column_stack([axis * np.cos(d / 2)[:, None], np.sin(d / 2)])
        else:
            t = class_angles(cls, rng, n)
            q = np.column_stack([axis * np.sin(t / 2)[:, None], np.cos(t / 2)])
    q *= rng.choice([-1.0, 1.0], (n, 1))
    if canonical:
        q *= np.where(q[:, 3:] < 0, -1.0, 1.0)
    return q


def angle_triples(cls, rng, n, symmetric):
    """Euler or Davenport angles; the middle one in its principal range."""
    sign = rng.choice([-1.0, 1.0], (n, 3))
    if cls == "uniform":
        a = rng.uniform(-np.pi, np.pi, (n, 3))
        a[:, 1] = rng.uniform(0, np.pi, n) if symmetric else rng.uniform(-np.pi / 2, np.pi / 2, n)
        return a
    if cls in ("1e-8", "1e-200"):
        a = float(cls) * rng.uniform(0.5, 2.0, (n, 3)) * sign
        if symmetric:      # middle near 0 is gimbal lock there; keep it away
            a[:, 1] = np.abs(a[:, 1])
        return a
    if cls == "near pi":   # a half turn about the first axis, small others
        a = 10.0 ** rng.uniform(-12, -2, (n, 3)) * sign
        a[:, 0] = sign[:, 0] * (np.pi - np.abs(a[:, 0]))
        return a
    # gimbal
    a = rng.uniform(-np.pi, np.pi, (n, 3))
    eps = 10.0 ** rng.uniform(-12, -4, n)
    if symmetric:
        a[:, 1] = np.where(rng.random(n) < 0.5, eps, np.pi - eps)
    else:
        a[:, 1] = sign[:, 1] * (np.pi / 2 - eps)
    return a


def rounded_quats(qs):
    return np.array([[float(c) for c in q] for q in qs])


def sample(kind, cls, rng, n):
    """The inputs of one function for one class, as a dict of float64 arrays."""
    if kind == "quat":
        return {"quat": quats(cls, rng, n)}
    if kind == "canonical":
        return {"quat": quats(cls, rng, n, canonical=True)}
    if kind == "pair":
        p, q = quats(cls, rng, n), quats(cls, rng, n)
        return {"p": p, "q": q}
    if kind == "apply":
        return {"quat": quats(cls, rng, n), "vectors": rng.normal(size=(n, 3))}
    if kind == "raw":
        return {"raw": quats(cls, rng, n) * 10.0 ** rng.uniform(-3, 3, (n, 1))}
    if kind == "rotvec":
        return {"rotvec": unit_vectors(rng, n) * class_angles(cls, rng, n)[:, None]}
    if kind == "mrp":
        return {"mrp": unit_vectors(rng, n) * np.tan(class_angles(cls, rng, n) / 4)[:, None]}
    if kind == "matrix":
        return {"matrix": np.array([[[float(v) for v in r] for r in matrix_of(mrow(q))]
                                    for q in quats(cls, rng, n)])}
    if kind == "close":     # pairs of rotations a class angle apart
        q = quats("uniform", rng, n)
        d = quats(cls, rng, n)
        other = rounded_quats([qmul(mrow(dd), mrow(qq)) for dd, qq in zip(d, q)])
        return {"quat": q, "other": other}
    seq = kind.split(":")[1]   # "angles:SEQ" or "euler:SEQ" (quaternions from angles)
    symmetric = seq != "dav" and seq[0].lower() == seq[2].lower()
    a = angle_triples(cls, rng, n, symmetric)
    if kind.startswith("angles"):
        return {"angles": a}
    make = davenport_q if seq == "dav" else (lambda t: euler_q(seq, t))
    if cls != "gimbal":
        return {"quat": quats(cls, rng, n)}
    return {"quat": rounded_quats([make(mrow(t)) for t in a])}


# ---------------------------------------------------------------- the functions

@dataclass
class Fn:
    name: str
    kind: str                         # input kind, see `sample`
    classes: tuple
    ours: Callable                    # inputs -> outputs
    exact: Callable = None            # (inputs, row) -> valid exact results (flat lists)
    error: Callable = None            # or (inputs, row, output row) -> error
    unit: str = "ulp"                 # or "rad"
    small: tuple = ()                 # the components that carry a rotation near the identity
    note: str = ""
    peers: dict = field(default_factory=dict)   # filled from PEER_FNS

    def err(self, d, i, got):
        if self.error:
            return self.error(d, i, got)
        exact = self.exact(d, i)
        if self.small and d["class"] in NEAR_IDENTITY:
            got = [got[k] for k in self.small]
            exact = [[e[k] for k in self.small] for e in exact]
        return ulps(got, exact)


NEAR_IDENTITY = ("1e-8", "1e-200")
VEC = (0, 1, 2)                       # a quaternion's vector part
OFF_DIAGONAL = (1, 2, 3, 5, 6, 7)     # of a flattened 3 x 3 matrix


def q_in(d, i, key="quat"):
    return mrow(d[key][i])


def one(f):
    return lambda d, i: [f(d, i)]


def signs(f, several=False):
    """q and -q are the same rotation (`f` returns one quaternion, or a list
    of valid ones when `several`)."""
    def exact(d, i):
        qs = f(d, i) if several else [f(d, i)]
        return qs + [[-c for c in q] for q in qs]
    return exact


def flat(m):
    return [v for r in m for v in r]


def euler_error(seq):
    return lambda d, i, got: rot_error(euler_q(seq, mrow(got)), q_in(d, i))


def xyz_each(d, i, got):
    """ulps of each angle on its own (their relative accuracy)."""
    return max(ulps([g], [[e]]) for g, e in zip(got, xyz_angles(q_in(d, i))))


def approx_angle_error(d, i, got):
    exact = rot_angle(qmul(q_in(d, i, "other"), conj(unit(q_in(d, i)))))
    return abs(float(mpf(float(got[0])) - exact))


QCLASSES = ("uniform", "1e-8", "1e-200", "near pi", "w~0")
ACLASSES = ("uniform", "1e-8", "1e-200", "near pi", "gimbal")


def make_fns():
    import vexilo.spatial.transform._gyrkern as gk
    quiet = {"suppress_warnings": True}
    quat = {"small": VEC}
    return [
        Fn("from_euler xyz", "angles:xyz", ACLASSES, lambda d: gk.from_euler("xyz", d["angles"]),
           signs(lambda d, i: euler_q("xyz", mrow(d["angles"][i]))), **quat),
        Fn("from_euler ZYZ", "angles:ZYZ", ACLASSES, lambda d: gk.from_euler("ZYZ", d["angles"]),
           signs(lambda d, i: euler_q("ZYZ", mrow(d["angles"][i]))), **quat),
        Fn("as_euler xyz", "euler:xyz", QCLASSES + ("gimbal",),
           lambda d: gk.as_euler(d["quat"], "xyz", **quiet), error=euler_error("xyz"),
           unit="rad", note="in gimbal lock (middle angle within 1e-7 of the lock, which for "
           "symmetric sequences such as ZYZ includes rotations near the identity) the third "
           "angle is zero by rule, so the rotation the angles describe is off by up to the "
           "order of 1e-7 rad; the same holds for as_davenport, and the peers use other thresholds"),
        Fn("as_euler ZYZ", "euler:ZYZ", QCLASSES + ("gimbal",),
           lambda d: gk.as_euler(d["quat"], "ZYZ", **quiet), error=euler_error("ZYZ"),
           unit="rad"),
        Fn("as_euler xyz, each angle", "euler:xyz", NEAR_IDENTITY,
           lambda d: gk.as_euler(d["quat"], "xyz", **quiet), error=xyz_each,
           note="ulps of each angle on its own"),
        Fn("from_davenport", "angles:dav", ACLASSES,
           lambda d: gk.from_davenport(AXES, "e", d["angles"]),
           signs(lambda d, i: davenport_q(mrow(d["angles"][i]))), **quat),
        Fn("as_davenport", "euler:dav", QCLASSES + ("gimbal",),
           lambda d: gk.as_davenport(d["quat"], AXES, "e", **quiet),
           error=lambda d, i, got: rot_error(davenport_q(mrow(got)), q_in(d, i)), unit="rad"),
        Fn("from_rotvec", "rotvec", QCLASSES[:4], lambda d: gk.from_rotvec(d["rotvec"]),
           signs(lambda d, i: axis_angle(q_in(d, i, "rotvec"), norm(q_in(d, i, "rotvec")))),
           **quat),
        Fn("as_rotvec", "quat", QCLASSES, lambda d: gk.as_rotvec(d["quat"]),
           lambda d, i: rotvec_of(q_in(d, i))),
        Fn("from_mrp", "mrp", QCLASSES[:4], lambda d: gk.from_mrp(d["mrp"]),
           signs(lambda d, i: quat_of_mrp(q_in(d, i, "mrp"))), **quat),
        Fn("as_mrp", "quat", QCLASSES, lambda d: gk.as_mrp(d["quat"]),
           lambda d, i: mrp_of(q_in(d, i))),
        Fn("from_matrix", "matrix", QCLASSES[:4], lambda d: gk.from_matrix(d["matrix"]),
           signs(lambda d, i: quat_of_matrix(polar(d["matrix"][i]))), **quat),
        Fn("as_matrix", "quat", QCLASSES, lambda d: gk.as_matrix(d["quat"]),
           one(lambda d, i: flat(matrix_of(q_in(d, i)))), small=OFF_DIAGONAL),
        Fn("from_quat", "raw", QCLASSES, lambda d: gk.from_quat(d["raw"]),
           signs(lambda d, i: unit(q_in(d, i, "raw"))), **quat),
        Fn("magnitude", "quat", QCLASSES, lambda d: gk.magnitude(d["quat"]),
           one(lambda d, i: [rot_angle(q_in(d, i))])),
        Fn("pow 3", "canonical", QCLASSES, lambda d: gk.pow(d["quat"], 3),
           signs(lambda d, i: pow_q(q_in(d, i), 3), True), **quat),
        Fn("pow 0.5", "canonical", QCLASSES, lambda d: gk.pow(d["quat"], 0.5),
           signs(lambda d, i: pow_q(q_in(d, i), mpf(0.5)), True), **quat),
        Fn("compose_quat", "pair", QCLASSES,
           lambda d: np.asarray(gk.compose_quat(d["p"], d["q"])),
           one(lambda d, i: qmul(q_in(d, i, "p"), q_in(d, i, "q"))), **quat),
        Fn("apply", "apply", QCLASSES, lambda d: gk.apply(d["quat"], d["vectors"]),
           one(lambda d, i: [mp.fsum(r * v for r, v in zip(row, q_in(d, i, "vectors")))
                             for row in matrix_of(q_in(d, i))])),
        Fn("inv", "quat", QCLASSES, lambda d: gk.inv(d["quat"]),
           one(lambda d, i: conj(q_in(d, i)))),
        Fn("approx_equal", "close", ("uniform", "1e-8", "near pi"),
           approx_equal_angle, error=approx_angle_error, unit="rad",
           note="the absolute error of the angle it compares with atol"),
    ]


def approx_equal_angle(d):
    """The angle approx_equal compares, read back from its answers: it is
    true exactly when angle < atol, so bisect over the float64 atol values."""
    import vexilo.spatial.transform._gyrkern as gk
    lo = np.zeros(len(d["quat"]), dtype=np.int64)           # bits of 0.0: never true
    hi = np.full(len(d["quat"]), np.float64(4.0).view(np.int64))  # above pi: always true
    while np.any(hi - lo > 1):
        mid = lo + (hi - lo) // 2       # (lo + hi) would overflow
        true = gk.approx_equal(d["quat"], d["other"], atol=mid.view(np.float64))
        hi = np.where(true, mid, hi)
        lo = np.where(true, lo, mid)
    return lo.view(np.float64)          # the largest atol for which it is false


# ---------------------------------------------------------------- checks and run

def check_peer_mappings(fns, peer_fns):
    """Each peer's conventions, mapped onto ours, must agree with the exact
    result on generic rotations before it is measured; a mapping that does
    not is left out and named on the page."""
    rng = np.random.default_rng(7)
    bad = []
    for fn in fns:
        d = sample(fn.kind, "uniform", rng, 3)
        d["class"] = "uniform"
        for peer, fns_of_peer in peer_fns.items():
            base = fn.name.split(",")[0]
            f = fns_of_peer.get(base)
            if f is None:
                continue
            if base != fn.name:     # another measure of a function checked above
                if any(g.name == base and peer in g.peers for g in fns):
                    fn.peers[peer] = f
                continue
            got = np.asarray(f(d), dtype=float).reshape(3, -1)
            worst = max(fn.err(d, i, got[i]) for i in range(3))
            if not worst < (1e-12 if fn.unit == "rad" else 1e4):
                bad.append(f"{peer} {fn.name}: {worst:.3g} {fn.unit}")
                continue
            fn.peers[peer] = f
    return bad


def measure(quick=False, seed=15, log=None):
    import suite
    n = QUICK_SAMPLES if quick else SAMPLES
    suite.load_peers()
    mods = suite.PEERS
    peer_fns = {p: PEER_FNS[p](mods[p]) for p in PEERS if p in mods}
    fns = make_fns()
    bad = check_peer_mappings(fns, peer_fns)
    rows = []
    for k, fn in enumerate(fns):
        for c, cls in enumerate(fn.classes):
            rng = np.random.default_rng([seed, k, c])
            d = sample(fn.kind, cls, rng, n)
            d["class"] = cls
            cells = {}
            for lib, f in [("vexilo", fn.ours)] + list(fn.peers.items()):
                try:
                    with np.errstate(all="ignore"):
                        got = np.asarray(f(d), dtype=float).reshape(n, -1)
                    errs = [fn.err(d, i, got[i]) for i in range(n)]
                    cells[lib] = max(errs, key=lambda e: math.inf if e != e else e)
                except Exception as exc:   # a peer refusing an input is a result too
                    cells[lib] = f"fails: {type(exc).__name__}"
            rows.append({"function": fn.name, "class": cls, "unit": fn.unit, "cells": cells})
            if log:
                log(rows[-1])
    return {"samples": n, "seed": seed, "rows": rows,
            "peers": [p for p in PEERS if p in mods],
            "notes": [f"{fn.name}: {fn.note}" for fn in fns if fn.note]
            + [f"left out, its conventions did not check out: {b}" for b in bad]}


def fmt_err(v, unit):
    if isinstance(v, str):
        return v
    if v != v:
        return "nan"
    if unit == "rad":
        return "0" if v == 0 else f"{v:.1e}"
    if v < 0.01:
        return "0" if v == 0 else "<0.01"
    return f"{v:.2g}" if v < 1e4 else f"{v:.1e}"


def markdown(res):
    peers = list(PEERS)
    w = [f"Maximum error over {res['samples']} seeded inputs per class (the same float64 inputs "
         "for every library), against the exact result of those inputs computed with "
         "50-digit mpmath from the mathematical definition (an input quaternion q stands for "
         "the rotation q / |q|). **ulp**: the largest component difference in units in the "
         "last place of the exact result's largest-magnitude component (quaternions up to "
         "sign, rotation vectors up to the other representative of a half turn; near the "
         "identity, where w and the diagonal are 1 to within an ulp, only the part that "
         "carries the rotation counts: a quaternion's vector part, a matrix's off-diagonal "
         "entries); **rad**: "
         "the angle of the rotation between the one the returned angles describe and the "
         "exact one (for approx_equal, the absolute error of the angle it compares with "
         "`atol`, read back by bisecting `atol`). A peer's conventions are mapped onto ours "
         "and checked on generic rotations first; an empty cell means the peer lacks the "
         "function or the convention. pyquaternion: not measured." + "".join(
             f" {p}: not installed in this run." for p in PEERS if p not in res["peers"]) + "\n",
         "Input classes: " + "; ".join(f"*{k}*: {v}" for k, v in CLASSES.items()) + ". "
         "`pow` gets inputs with w ≥ 0 (powers other than integers depend on the sign). "
         "Davenport axes: (0.6, 0.8, 0), (−0.8, 0.6, 0), z, extrinsic.\n"]
    head = "| function | inputs | unit | ours | " + " | ".join(peers) + " |"
    w += [head, "|" + "---|" * (4 + len(peers))]
    last = None
    for r in res["rows"]:
        name = r["function"] if r["function"] != last else ""
        last = r["function"]
        cells = [fmt_err(r["cells"][p], r["unit"]) if p in r["cells"] else ""
                 for p in ["vexilo"] + peers]
        cells[0] = f"**{cells[0]}**"
        w.append(f"| {name} | {r['class']} | {r['unit']} | " + " | ".join(cells) + " |")
    if res["notes"]:
        w.append("")
        w += [f"- {note}." for note in res["notes"]]
    return "\n".join(w) + "\n"


def print_row(r, file=None):
    print(f"  {r['function']:<24} {r['class']:<8} " + "  ".join(
        f"{k} {fmt_err(v, r['unit'])}" for k, v in r["cells"].items()), file=file, flush=True)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true", help="a few inputs per class")
    args = ap.parse_args(argv)
    import module_path
    module_path.use_module()
    res = measure(args.quick, log=lambda r: print_row(r, sys.stderr))
    print(markdown(res))
    return 0


if __name__ == "__main__":
    sys.exit(main())
