"""How the frame's sources include one another: a header and its source file
are one unit (x.h declares what x.cpp defines), and no unit reaches itself
through its #include lines, so each can be read knowing only those below it."""
import os
import re

import pytest

FRAME = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "src", "vexilo", "spatial",
                     "transform")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def include_graph(root):
    """{unit: {units it includes}} for the files directly in `root`, a unit
    being a file name without its ending; includes of files elsewhere (the
    glue, the kernels) are left out."""
    graph = {}
    for name in sorted(os.listdir(root)):
        stem, ext = os.path.splitext(name)
        if ext not in (".h", ".cpp"):
            continue
        with open(os.path.join(root, name), encoding="utf-8") as f:
            targets = INCLUDE.findall(f.read())
        edges = graph.setdefault(stem, set())
        edges.update(os.path.splitext(t)[0] for t in targets if "/" not in t and os.path.isfile(os.path.join(root, t)))
        edges.discard(stem)  # x.cpp including x.h
    return graph


def find_cycle(graph):
    """One cycle as a list of units (its first unit repeated last), or None."""
    state = {}  # unit -> "open" while on the path, "done" after

    def visit(unit, path):
        state[unit] = "open"
        path.append(unit)
        for nxt in sorted(graph.get(unit, ())):
            if state.get(nxt) == "open":
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt, path)
                if found:
                    return found
        path.pop()
        state[unit] = "done"
        return None

    for unit in sorted(graph):
        if unit not in state:
            found = visit(unit, [])
            if found:
                return found
    return None


def test_find_cycle_sees_cycles_through_a_units_source_file(tmp_path):
    # b.cpp includes c.h, which includes b.h: b and c include each other.
    for name, text in {"a.h": '#include "b.h"\n', "b.h": "", "b.cpp": '#include "b.h"\n#include "c.h"\n',
                       "c.h": '#include "b.h"\n'}.items():
        (tmp_path / name).write_text(text)
    assert find_cycle(include_graph(tmp_path)) in (["b", "c", "b"], ["c", "b", "c"])
    (tmp_path / "b.cpp").write_text('#include "b.h"\n')
    assert find_cycle(include_graph(tmp_path)) is None


def test_the_frame_has_no_include_cycle():
    if not os.path.isfile(os.path.join(FRAME, "module.cpp")):
        pytest.skip("needs the source tree")
    graph = include_graph(FRAME)
    assert {"module", "registry", "host", "views"} <= graph.keys()
    cycle = find_cycle(graph)
    assert cycle is None, "the frame's files include each other: " + " -> ".join(cycle)
