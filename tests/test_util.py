"""vexilo._lib._util: the generator helper and the decorator around random."""
import numpy as np
import pytest

from vexilo._lib._util import _transition_to_rng, check_random_state


def test_check_random_state_passes_generators_through():
    g = np.random.default_rng(0)
    assert check_random_state(g) is g


@pytest.mark.parametrize("seed", [0, 12345, np.int64(7), np.uint8(3)])
def test_check_random_state_seeds_reproducibly(seed):
    a, b = check_random_state(seed), check_random_state(seed)
    assert isinstance(a, np.random.Generator) and a is not b
    np.testing.assert_array_equal(a.normal(size=5), b.normal(size=5))
    np.testing.assert_array_equal(check_random_state(seed).normal(size=5),
                                  np.random.default_rng(seed).normal(size=5))


def test_check_random_state_none_gives_fresh_generator():
    a, b = check_random_state(None), check_random_state(None)
    assert isinstance(a, np.random.Generator) and a is not b


@pytest.mark.parametrize("bad", [True, 1.5, "3", np.random.RandomState(0), [1, 2]])
def test_check_random_state_refuses_other_objects(bad):
    with pytest.raises(ValueError, match="cannot be used to seed a numpy.random.Generator instance"):
        check_random_state(bad)


def _decorated():
    @_transition_to_rng("random_state", position_num=1)
    def f(num=None, rng=None, shape=None):
        """Doc of f."""
        return num, rng, shape

    return f


def test_transition_forwards_calls_unchanged():
    f = _decorated()
    assert f() == (None, None, None)
    assert f(1, 2, 3) == (1, 2, 3)
    assert f(num=1, rng=2) == (1, 2, None)
    assert f.__name__ == "f" and f.__doc__ == "Doc of f." and f.__wrapped__(5) == (5, None, None)


def test_transition_renames_legacy_keyword():
    f = _decorated()
    assert f(4, random_state=9) == (4, 9, None)
    with pytest.raises(TypeError, match="got both `rng` and `random_state`"):
        f(rng=1, random_state=2)


def test_module_random_is_decorated(gk):
    r = gk.random(3, random_state=np.random.default_rng(5))
    np.testing.assert_array_equal(r, np.random.default_rng(5).normal(size=(3, 4)))
    assert gk.random.__wrapped__.__name__ == "random"
    with pytest.raises(TypeError, match="got both"):
        gk.random(rng=1, random_state=2)
