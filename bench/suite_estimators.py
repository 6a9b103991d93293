"""Benchmark cases of the estimators."""
from functools import partial

import numpy as np

from suite_case import Case
from suite_inputs import G24, SCORE_MATRIX, q_only, with_pairs
from suite_peers import _rowan, npf, roma_, tt


ESTIMATORS = [
    Case("mean", "estimators", q_only,
         args=lambda d: (d["quat"],),
         floor=lambda d: partial(np.dot, d["quat"].T, d["quat"]),
         floor_label="`quat.T @ quat`: the 4 x 4 sum of outer products",
         floor_kind="reference", result_shape=lambda n: (4,),
         sizes=(1, 100, 10_000), quick_sizes=(1, 100, 10_000),
         kernel=False, linalg=True, call_label="mean(quat)",
         peers={"NumPy formula": lambda d: partial(npf().mean, d["quat"])},
         peer_notes={"NumPy formula": "eigenvector of `quat.T @ quat` by `np.linalg.eigh`"}),
    Case("reduce", "estimators", q_only,
         args=lambda d: (d["quat"], G24, G24),
         floor=lambda d: (lambda q: lambda: np.abs(q @ SCORE_MATRIX).argmax(axis=1))(d["quat"]),
         floor_label="`abs(quat @ S).argmax(axis=1)`: the 576 scores per rotation as one "
                     "(N, 4) @ (4, 576) product",
         floor_kind="reference", result_shape=lambda n: (n, 4),
         sizes=(1, 100, 1000), quick_sizes=(1, 100, 1000),
         kernel=False, call_label="reduce(quat, G, G), G the 24 rotations of the cube",
         single_exempt="its work does not shrink with N: every call scores all L · R = 576 "
                       "pairs of group elements and returns three objects",
         peers={"NumPy formula": lambda d: partial(npf().reduce, d["quat"], G24, G24)},
         peer_notes={"NumPy formula": "the 576 scores by `np.einsum`, argmax, two products"}),
    Case("align_vectors", "estimators", with_pairs,
         args=lambda d: (d["a"], d["b"]),
         floor=lambda d: partial(np.dot, d["a"].T, d["b"]),
         floor_label="`a.T @ b`: the 3 x 3 cross-covariance",
         floor_kind="reference", result_shape=lambda n: (4,),
         sizes=(1, 10, 1000), quick_sizes=(1, 10, 1000), unit="vector pair",
         kernel=False, linalg=True, call_label="align_vectors(a, b), (N, 3) each",
         peers={
             "rowan": lambda d: partial(_rowan().mapping.davenport, d["b"], d["a"]),
             "roma": lambda d: partial(roma_().rigid_vectors_registration_unitquat,
                                       tt(d["b"]), tt(d["a"])),
             "NumPy formula": lambda d: partial(npf().align_vectors, d["a"], d["b"]),
         },
         peer_notes={"rowan": "`mapping.davenport` (quaternion out)",
                     "roma": "`rigid_vectors_registration_unitquat`",
                     "NumPy formula": "`np.linalg.svd` of `a.T @ b` (one pair: its own rotation)"}),
]
