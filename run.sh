#!/usr/bin/env bash
# Installs what is missing, builds, creates or updates the demo stack, puts
# the panel into the desktop's application menu and starts it.
#
#   ./run.sh [--stack DIR] [--apache-port N] [--mysql-port N] [--setup-only]
#
#   --stack DIR       the stack's folder (see below)
#   --apache-port N   Apache's port for a new stack (default 8082)
#   --mysql-port N    MariaDB's port for a new stack (default 33066)
#   --setup-only      set everything up, but do not start the panel
#
# The stack lives in ~/.local/share/velora-stack, or /opt/velora-stack when
# run as root (the web server's unprivileged workers must be able to read it).
# Running it again updates the panel and keeps the stack's data, sites,
# settings and ports; an existing stack's ports are changed on the panel's
# Ports page (Settings... > Ports).
set -euo pipefail
cd "$(dirname "$0")"

usage() { # the comment block at the top of this file
  awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"
}

if [ "$(id -u)" -eq 0 ]; then
  STACK_DIR=/opt/velora-stack
else
  STACK_DIR="${XDG_DATA_HOME:-$HOME/.local/share}/velora-stack"
fi
SETUP_ONLY=0
PORT_OPTIONS=()
needs_value() { [ "$2" -ge 2 ] || { echo "run.sh: $1 needs a value" >&2; exit 2; }; }
while [ $# -gt 0 ]; do
  case "$1" in
    --stack) needs_value "$1" $#; STACK_DIR=$2; shift 2 ;;
    --stack=*) STACK_DIR=${1#--stack=}; shift ;;
    --apache-port|--mysql-port) needs_value "$1" $#; PORT_OPTIONS+=("$1" "$2"); shift 2 ;;
    --apache-port=*|--mysql-port=*) PORT_OPTIONS+=("$1"); shift ;;
    --setup-only) SETUP_ONLY=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) { echo "run.sh: unknown option '$1'"; echo; usage; } >&2; exit 2 ;;
  esac
done

# Before the long steps: a busy port, or ports asked of an existing stack,
# should not wait for installing and building.
scripts/make-stack.sh --check --stack "$STACK_DIR" "${PORT_OPTIONS[@]}"

scripts/install-deps.sh
scripts/build.sh velora-panel velora-svc velora-hosts
BUILD_DIR=$(cd "${VEL_BUILD_DIR:-build}" && pwd)
scripts/make-stack.sh --stack "$STACK_DIR" --build "$BUILD_DIR" "${PORT_OPTIONS[@]}"
scripts/install-desktop-entry.sh --stack "$STACK_DIR"

# Names outside .localhost need a line in /etc/hosts. Root's set-up above
# installed the helper that writes it; anyone else needs an administrator
# for that, once (and again after the helper changed).
if [ "$(id -u)" -ne 0 ] && ! scripts/install-hosts-helper.sh --check "$BUILD_DIR/velora-hosts"; then
  echo "For site names outside .localhost the panel needs its hosts-file helper, which only"
  echo "an administrator can install. The one command, once:"
  printf '  sudo %q %q\n' "$PWD/scripts/install-hosts-helper.sh" "$BUILD_DIR/velora-hosts"
fi

if [ "$SETUP_ONLY" -eq 1 ]; then
  echo "The stack is ready in $STACK_DIR. Start the panel from the application menu"
  echo "(Velora Drupal Control Panel) or with: $STACK_DIR/velora-panel"
  exit 0
fi
exec "$STACK_DIR/velora-panel"
