#!/usr/bin/env bash
# Installs what is missing, builds, creates or updates the demo stack and
# starts the panel on it.
#
#   ./run.sh [--stack DIR] [--setup-only]
#
# The stack lives in ~/.local/share/velora-stack, or /opt/velora-stack when
# run as root (the web server's unprivileged workers must be able to read it).
set -euo pipefail
cd "$(dirname "$0")"

if [ "$(id -u)" -eq 0 ]; then
  STACK_DIR=/opt/velora-stack
else
  STACK_DIR="${XDG_DATA_HOME:-$HOME/.local/share}/velora-stack"
fi
SETUP_ONLY=0
while [ $# -gt 0 ]; do
  case "$1" in
    --stack) [ $# -ge 2 ] || { echo "run.sh: --stack needs a folder" >&2; exit 2; }
             STACK_DIR=$2; shift 2 ;;
    --stack=*) STACK_DIR=${1#--stack=}; shift ;;
    --setup-only) SETUP_ONLY=1; shift ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option '$1' (use --stack DIR or --setup-only)" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh
scripts/build.sh velora-panel velora-svc velora-hosts
BUILD_DIR=$(cd "${VEL_BUILD_DIR:-build}" && pwd)
scripts/make-stack.sh --stack "$STACK_DIR" --build "$BUILD_DIR"

if [ "$SETUP_ONLY" -eq 1 ]; then
  echo "The stack is ready in $STACK_DIR. Start the panel with: $STACK_DIR/velora-panel"
  exit 0
fi
exec "$STACK_DIR/velora-panel"
