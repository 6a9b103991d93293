"""compose_quat against its floor, np.empty and the peers.

Run: python bench/bench_compose.py  (the same measurement as
`python bench/run_all.py --only compose_quat --no-memory`)
"""
import sys

import run_all

if __name__ == "__main__":
    sys.exit(run_all.main(["--only", "compose_quat", "--no-memory", *sys.argv[1:]]))
