"""Small timing helpers shared by the benchmark scripts (not tests)."""
import time


def best_time(fn, *, min_total=0.2, repeat=5):
    """Best per-call time of `fn()` in seconds over `repeat` batches."""
    fn()
    number = 1
    while True:  # grow the batch until one batch takes a measurable time
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        dt = time.perf_counter() - t0
        if dt >= min_total / repeat or number >= 1 << 22:
            break
        number *= 4
    best = dt / number
    for _ in range(repeat - 1):
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - t0) / number)
    return best


def fmt_time(t):
    if t < 1e-6:
        return f"{t * 1e9:8.1f} ns"
    if t < 1e-3:
        return f"{t * 1e6:8.2f} us"
    return f"{t * 1e3:8.2f} ms"
