#!/usr/bin/env bash
# A soak run of the stack's service control: random starts, stops and status
# calls (some at the same time, some killed half way), kill -9 and STOP/CONT
# of the servers, the panel's Start and Stop clicked under Xvfb, kill -9
# and restart of the panel, and velora-site new and delete, on a throwaway
# stack on free loopback ports, with invariants checked after every action
# and rows written to MariaDB that must all be there at the end. Prints the seed first and ends with
# "N actions, M invariant violations, R of R rows kept"; writes docs/soak.md.
#
#   ./soak.sh [--minutes N] [--seed S] [--keep]
#
#   --minutes N   how long the actions run (default 5)
#   --seed S      the random seed, to run the same actions again
#   --keep        keep the throwaway stack (its folder is printed)
#
# Installs what is missing and builds what it needs, like ./test.sh. Not part
# of ./test.sh. The exit status is 1 when an invariant was violated, a row was
# lost or a file was damaged.
set -euo pipefail
cd "$(dirname "$0")"

usage() { # the comment block at the top of this file
  awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"
}

ARGS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes|--seed) [ $# -ge 2 ] || { echo "soak.sh: $1 needs a value" >&2; exit 2; }; ARGS+=("$1" "$2"); shift 2 ;;
    --minutes=*|--seed=*|--keep) ARGS+=("$1"); shift ;;
    -h|--help) usage; exit 0 ;;
    *) { echo "soak.sh: unknown option '$1'"; echo; usage; } >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh
scripts/build.sh velora-panel velora-svc velora-hosts velora-site
BUILD_DIR=$(cd "${VEL_BUILD_DIR:-build}" && pwd)
command -v xdotool >/dev/null || { echo "soak.sh: xdotool is missing (apt-get install xdotool)" >&2; exit 1; }
export GDK_BACKEND=x11
exec xvfb-run -a -s "-screen 0 1280x1024x24" python3 -B soak/soak.py --build "$BUILD_DIR" "${ARGS[@]}" </dev/null
