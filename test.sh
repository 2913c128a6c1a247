#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (windows under Xvfb).
# Ends with ctest's summary line; the exit status is non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh
cd "${VEL_BUILD_DIR:-build}"
export GDK_BACKEND=x11
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j2 </dev/null
