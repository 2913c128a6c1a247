#!/usr/bin/env bash
# Puts the panel of a stack into the desktop's application menu: a desktop
# entry (velora-panel.desktop) and the panel's icon in the hicolor theme.
#
#   scripts/install-desktop-entry.sh --stack DIR [--data-dir DIR]
#
#   --stack DIR      the stack whose velora-panel the entry starts
#   --data-dir DIR   where applications/ and icons/ go; by default the user's
#                    own data folder ($XDG_DATA_HOME, else ~/.local/share), or
#                    /usr/local/share for every user when run as root
#
# Running it again replaces the entry and the icon, so the menu always starts
# the panel of the stack named last.
set -euo pipefail
umask 022

die() { echo "install-desktop-entry: $*" >&2; exit 1; }
usage() { # the comment block at the top of this file
  awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"
}

STACK=""
DATA=""
while [ $# -gt 0 ]; do
  case "$1" in
    --stack) [ $# -ge 2 ] || die "--stack needs a folder"; STACK=$2; shift 2 ;;
    --stack=*) STACK=${1#*=}; shift ;;
    --data-dir) [ $# -ge 2 ] || die "--data-dir needs a folder"; DATA=$2; shift 2 ;;
    --data-dir=*) DATA=${1#*=}; shift ;;
    -h|--help) usage; exit 0 ;;
    *) { echo "install-desktop-entry: unknown argument '$1'"; echo; usage; } >&2; exit 2 ;;
  esac
done
[ -n "$STACK" ] || die "missing --stack DIR"
STACK=$(realpath -m -s -- "$STACK")
PANEL=$STACK/velora-panel
# The path stands unquoted in the entry; make-stack.sh refuses such folders too.
case "$STACK" in
  *[[:space:]\"\'\$\`\\%]*) die "the stack folder must not contain blanks, quotes, '\$', '\`', '%' or backslashes: $STACK" ;;
esac
[ -x "$PANEL" ] || die "$PANEL is missing: set the stack up first (./run.sh --setup-only)"
if [ -z "$DATA" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    DATA=/usr/local/share
  else
    DATA=${XDG_DATA_HOME:-$HOME/.local/share}
  fi
fi

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
NAME=velora-panel

# Written beside the target and renamed over it, so that a menu never reads
# half an entry.
install_file() { # source target
  mkdir -p "$(dirname "$2")" || die "cannot create $(dirname "$2")"
  cp -f "$1" "$2.tmp.$$" && chmod 644 "$2.tmp.$$" && mv -f "$2.tmp.$$" "$2" ||
    { rm -f "$2.tmp.$$"; die "cannot write $2"; }
}

ENTRY=$(mktemp --suffix=.desktop)
trap 'rm -f "$ENTRY"' EXIT
cat >"$ENTRY" <<EOF
[Desktop Entry]
Type=Application
Version=1.4
Name=Velora Drupal Control Panel
GenericName=Web Stack Control Panel
Comment=Start and stop the local Apache and MariaDB stack and manage its Drupal sites
Exec=$PANEL
TryExec=$PANEL
Icon=$NAME
Terminal=false
Categories=Development;WebDevelopment;
Keywords=Drupal;Apache;MariaDB;PHP;phpMyAdmin;web;server;
StartupNotify=true
StartupWMClass=Velora-panel
EOF
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$ENTRY" >&2 || die "the desktop entry for $PANEL does not validate"
fi

ICONS=$DATA/icons/hicolor
for size in 48 256; do
  install_file "$REPO/res/$NAME-$size.png" "$ICONS/${size}x$size/apps/$NAME.png"
done
# Desktops notice new icons by the theme folder's time; one that keeps a
# cache needs it rebuilt, or the new icon stays unseen.
touch "$ICONS"
if [ -f "$ICONS/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null 2>&1; then
  gtk-update-icon-cache -q -f -t "$ICONS" || true
fi
install_file "$ENTRY" "$DATA/applications/$NAME.desktop"
echo "The application menu starts the panel: $DATA/applications/$NAME.desktop"
