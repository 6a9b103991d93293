"""Random-state helpers used by the rotation kernels."""
import functools
import numbers

import numpy as np

__all__ = ["check_random_state", "_transition_to_rng"]


def check_random_state(seed):
    """Turn `seed` into a `numpy.random.Generator`.

    None or an integer seed gives a new Generator; a Generator is passed
    through unchanged.  Anything else is refused with a ValueError.
    """
    if isinstance(seed, np.random.Generator):
        return seed
    if seed is None or (isinstance(seed, (numbers.Integral, np.integer))
                        and not isinstance(seed, bool)):
        return np.random.default_rng(seed)
    raise ValueError(
        f"{seed!r} cannot be used to seed a numpy.random.Generator instance")


def _transition_to_rng(legacy_name, *, position_num=None, end_version=None):
    """Decorator that lets callers still name the generator `legacy_name`.

    The wrapped function takes its generator as `rng`; a keyword argument
    spelt `legacy_name` is passed on as `rng`.  Everything else is
    forwarded unchanged, so the function behaves exactly as before.
    """
    def decorator(fun):
        @functools.wraps(fun)
        def wrapper(*args, **kwargs):
            if legacy_name in kwargs:
                if "rng" in kwargs:
                    raise TypeError(
                        f"{fun.__name__}() got both `rng` and `{legacy_name}`; "
                        "pass only `rng`.")
                kwargs["rng"] = kwargs.pop(legacy_name)
            return fun(*args, **kwargs)
        return wrapper
    return decorator
