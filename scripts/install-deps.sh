#!/usr/bin/env bash
# Installs the Debian packages the panel, its demo stack and its tests need,
# but only those that are missing. Runs without standard input.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libwxgtk3.2-dev libgtest-dev googletest
  libmariadb-dev libmariadb3 libmd-dev
  apache2 libapache2-mod-php php-cli php-mysql
  mariadb-server mariadb-client phpmyadmin
  xvfb xauth xdotool x11-utils imagemagick fonts-dejavu-core xdg-utils
  curl procps iproute2 util-linux python3
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
# The system's own apache2 and mariadb services are not used by the stack;
# keep the package scripts from starting them where no init system runs.
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "${missing[@]}" </dev/null
