#!/usr/bin/env bash
# Installs the panel's hosts-file helper for every user of this machine, as
# only an administrator can: the program velora-hosts, root-owned, in a
# folder only root may write, and the polkit action that lets pkexec ask for
# the administrator's password before it runs.
#
#   sudo scripts/install-hosts-helper.sh [--root DIR] HELPER
#   scripts/install-hosts-helper.sh --check [--root DIR] HELPER
#
#   HELPER      the built helper (build/velora-hosts)
#   --root DIR  install under DIR instead of / (a test's private tree)
#   --check     change nothing; exit 0 when the installed helper is HELPER's
#               copy and only root can change it, 1 otherwise
#
# It writes /usr/local/libexec/velora-hosts (mode 0755) and
# /usr/share/polkit-1/actions/org.velora.panel.hosts.policy (mode 0644).
# The panel runs only that helper, and only while no user but root can
# change or replace it. Running it again replaces both.
set -euo pipefail
umask 022

die() { echo "install-hosts-helper: $*" >&2; exit 1; }
usage() { # the comment block at the top of this file
  awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"
}

ROOT=""
CHECK=0
HELPER=""
while [ $# -gt 0 ]; do
  case "$1" in
    --root) [ $# -ge 2 ] || die "--root needs a folder"; ROOT=$2; shift 2 ;;
    --root=*) ROOT=${1#*=}; shift ;;
    --check) CHECK=1; shift ;;
    -h|--help) usage; exit 0 ;;
    -*) { echo "install-hosts-helper: unknown option '$1'"; echo; usage; } >&2; exit 2 ;;
    *) [ -z "$HELPER" ] || die "one helper only"; HELPER=$1; shift ;;
  esac
done
[ -n "$HELPER" ] || { usage >&2; exit 2; }
[ -f "$HELPER" ] || die "$HELPER not found: build it first (scripts/build.sh velora-hosts)"
[ -z "$ROOT" ] || ROOT=$(realpath -m -- "$ROOT")

LIBEXEC=$ROOT/usr/local/libexec
TARGET=$LIBEXEC/velora-hosts
ACTIONS=$ROOT/usr/share/polkit-1/actions
POLICY=$ACTIONS/org.velora.panel.hosts.policy

# Owned by root and writable by nobody else (a sticky folder such as /tmp
# aside, where nobody can move root's entries), up to the top.
root_only() { # path
  local p=$1 owner mode
  while :; do
    read -r owner mode < <(stat -c '%u %a' -- "$p") || return 1
    [ "$owner" = 0 ] || return 1
    if (( 8#$mode & 8#022 )) && ! { [ -d "$p" ] && (( 8#$mode & 8#1000 )); }; then
      return 1
    fi
    [ "$p" = / ] && return 0
    p=$(dirname -- "$p")
  done
}

if [ "$CHECK" -eq 1 ]; then
  [ -f "$TARGET" ] && [ -f "$POLICY" ] && cmp -s "$HELPER" "$TARGET" && root_only "$TARGET"
  exit
fi

[ "$(id -u)" -eq 0 ] || die "only an administrator can install it: sudo $0 ${ROOT:+--root $ROOT }$HELPER"

for dir in "$LIBEXEC" "$ACTIONS"; do
  mkdir -p -- "$dir" || die "cannot create $dir"
  root_only "$dir" || die "$dir may be changed by users other than root: put that right first"
done

# Beside the target and renamed over it: the old helper or the new one,
# never half of one.
install -o root -g root -m 0755 -- "$HELPER" "$TARGET.tmp.$$" &&
  mv -f -- "$TARGET.tmp.$$" "$TARGET" || { rm -f -- "$TARGET.tmp.$$"; die "cannot write $TARGET"; }

cat >"$POLICY.tmp.$$" <<EOF || die "cannot write $POLICY"
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE policyconfig PUBLIC "-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd">
<policyconfig>
  <vendor>Velora Drupal Control Panel</vendor>
  <action id="org.velora.panel.hosts">
    <description>Add or remove a site's name in the system's hosts file</description>
    <message>Authentication is required to add or remove a site's name in /etc/hosts</message>
    <defaults>
      <allow_any>auth_admin</allow_any>
      <allow_inactive>auth_admin</allow_inactive>
      <allow_active>auth_admin</allow_active>
    </defaults>
    <annotate key="org.freedesktop.policykit.exec.path">$TARGET</annotate>
  </action>
</policyconfig>
EOF
chown root:root "$POLICY.tmp.$$" && chmod 0644 "$POLICY.tmp.$$" &&
  mv -f -- "$POLICY.tmp.$$" "$POLICY" || { rm -f -- "$POLICY.tmp.$$"; die "cannot write $POLICY"; }

echo "Installed the hosts-file helper $TARGET and its polkit action $POLICY"
