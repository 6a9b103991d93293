"""A pytest plugin that lists the tests that passed without executing any
assertion: no assert statement passed while they ran (their fixtures
included), and they called no pytest.raises, pytest.warns or numpy.testing
assertion.  Such a test passes whatever the code does (a loop over an empty
collection, a comparison of a thing with itself behind a condition); each
one listed needs a look.  A test whose check is of another kind (a child
process run with check=True) is listed as well and is judged by reading it.

    PYTHONPATH=src:tools python -m pytest -p unasserted -o enable_assertion_pass_hook=true tests
"""
import collections
import functools

import numpy.testing
import pytest

# Helpers that assert for the tests: rewritten as test modules are, so that
# their assert statements are seen.
pytest.register_assert_rewrite("helpers", "kernel_build")

_counts = collections.Counter()
_current = [None]
_passed = []


def _counted(f):
    @functools.wraps(f)
    def wrapper(*args, **kwargs):
        if _current[0] is not None:
            _counts[_current[0]] += 1
        return f(*args, **kwargs)
    return wrapper


pytest.raises = _counted(pytest.raises)
pytest.warns = _counted(pytest.warns)
for _name in dir(numpy.testing):
    if _name.startswith("assert_"):
        setattr(numpy.testing, _name, _counted(getattr(numpy.testing, _name)))


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item, nextitem):
    _current[0] = item.nodeid
    yield
    _current[0] = None


def pytest_assertion_pass(item, lineno, orig, expl):
    _counts[item.nodeid] += 1


def pytest_runtest_logreport(report):
    if report.when == "call" and report.passed:
        _passed.append(report.nodeid)


def pytest_terminal_summary(terminalreporter):
    silent = [n for n in _passed if not _counts[n]]
    terminalreporter.section(f"passed without executing an assertion: {len(silent)} of {len(_passed)}")
    for n in silent:
        terminalreporter.write_line(n)
