#!/usr/bin/env bash
# Installs the Debian packages the panel, its demo stack and its tests need,
# but only those that are missing. Runs without standard input.
#
# A normal user installs through sudo. Where sudo is missing or refuses, the
# script names the missing packages and the command an administrator runs to
# install them, and exits with status 1 without changing anything.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libwxgtk3.2-dev libfontconfig-dev libglib2.0-dev libgtest-dev googletest
  libmariadb-dev libmariadb3 libmd-dev
  apache2 libapache2-mod-php php-cli php-mysql
  mariadb-server mariadb-client phpmyadmin
  xvfb xauth xdotool x11-utils imagemagick fonts-dejavu-core xdg-utils
  desktop-file-utils libglib2.0-bin
  curl procps iproute2 util-linux python3
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

APT_OPTIONS=(-y -q --no-install-recommends -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)

cannot_install() { # reason
  {
    echo "install-deps: $1"
    echo "These packages are missing: ${missing[*]}"
    echo "An administrator installs them with this command (as root):"
    echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}"
    echo "Then run this again."
  } >&2
  exit 1
}

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || cannot_install "sudo is not installed, so packages cannot be installed as $(id -un)."
  # Asks for the password where sudo wants one; fails where this user may not use it.
  sudo -v </dev/null || cannot_install "sudo does not let $(id -un) install packages."
  SUDO=(sudo)
fi
echo "Installing: ${missing[*]}"
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
# The system's own apache2 and mariadb services are not used by the stack;
# keep the package scripts from starting them where no init system runs.
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install "${APT_OPTIONS[@]}" "${missing[@]}" </dev/null
