#!/usr/bin/env bash
# Builds and runs the import benchmark: a generated dump loaded by the MySQL
# client through the console command worker against the same client reading
# it from the shell, as ".sql" and as ".sql.gz". Prints one line per measure
#   measure<TAB>project_seconds<TAB>baseline_seconds<TAB>ratio<TAB>goal
# and exits non-zero when a ratio misses its goal. Needs the test
# dependencies (./test.sh installs them); the window part runs under Xvfb.
#   bench/import.sh [--mb N] [--rounds N]     (defaults: 200 MB, 3 rounds)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh bench_import >&2
export GDK_BACKEND=x11
exec xvfb-run -a -s "-screen 0 1280x1024x24" "${VEL_BUILD_DIR:-build}/bench/bench_import" "$@"
