#!/usr/bin/env bash
# Creates the Velora Drupal Stack in a folder, or updates an existing one.
#
#   scripts/make-stack.sh --stack DIR --build BUILD_DIR
#                         [--apache-port N] [--mysql-port N] [--private-hosts]
#                         [--system-root DIR]
#   scripts/make-stack.sh --check --stack DIR [--apache-port N] [--mysql-port N]
#
#   --apache-port N   Apache's port for a new stack (default 8082)
#   --mysql-port N    MariaDB's port for a new stack (default 33066)
#   --private-hosts   keep the stack's own hosts file even when the system's
#                     one is writable, and never use the hosts-file helper,
#                     so that the panel never changes /etc/hosts (tests use it)
#   --system-root DIR where root installs the hosts-file helper and its
#                     polkit action: DIR/usr/local/libexec and
#                     DIR/usr/share/polkit-1 (default /; tests use their own)
#   --check           check the request and change nothing: the options, the
#                     folder, that a new stack's ports are free, and that an
#                     existing stack is not asked for other ports
#
# A new stack gets Apache, MariaDB, PHP and phpMyAdmin configurations, the
# service definitions, the demo CMS codebase with its default site installed,
# the help pages, static.ini and dynamic.ini. Both of its ports must be free:
# a port that another program holds is refused, naming that program.
#
# An existing stack (one with a static.ini) gets the panel's programs, the
# service definitions, the help pages, static.ini and the codebase's program
# files renewed; its data, sites, settings, ports and the configuration files
# a user may have edited stay as they are. Its ports are changed on the
# panel's Ports page (Settings... > Ports).
#
# Runs without standard input, as root or as a normal user (then everything
# runs with that user's rights). Run as root it also installs the hosts-file
# helper for every user (scripts/install-hosts-helper.sh); for a normal user
# an administrator runs that script once. The administrator password of the
# default site is printed once, when the stack is created.
set -euo pipefail
umask 022

die() { echo "make-stack: $*" >&2; exit 1; }
warn() { echo "make-stack: warning: $*" >&2; }

usage() { # the comment block at the top of this file
  awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$0"
  exit "${1:-0}"
}

STACK=""
BUILD=""
APACHE_PORT=""
MYSQL_PORT=""
PRIVATE_HOSTS=0
SYSTEM_ROOT=""
CHECK=0
while [ $# -gt 0 ]; do
  case "$1" in
    --stack) [ $# -ge 2 ] || die "--stack needs a folder"; STACK=$2; shift 2 ;;
    --stack=*) STACK=${1#*=}; shift ;;
    --build) [ $# -ge 2 ] || die "--build needs a folder"; BUILD=$2; shift 2 ;;
    --build=*) BUILD=${1#*=}; shift ;;
    --apache-port) [ $# -ge 2 ] || die "--apache-port needs a number"; APACHE_PORT=$2; shift 2 ;;
    --apache-port=*) APACHE_PORT=${1#*=}; shift ;;
    --mysql-port) [ $# -ge 2 ] || die "--mysql-port needs a number"; MYSQL_PORT=$2; shift 2 ;;
    --mysql-port=*) MYSQL_PORT=${1#*=}; shift ;;
    --private-hosts) PRIVATE_HOSTS=1; shift ;;
    --system-root) [ $# -ge 2 ] || die "--system-root needs a folder"; SYSTEM_ROOT=$2; shift 2 ;;
    --system-root=*) SYSTEM_ROOT=${1#*=}; shift ;;
    --check) CHECK=1; shift ;;
    -h|--help) usage 0 ;;
    *) echo "make-stack: unknown argument '$1'" >&2; usage 2 >&2 ;;
  esac
done
[ -n "$STACK" ] || die "missing --stack DIR"
[ "$CHECK" -eq 1 ] || [ -n "$BUILD" ] || die "missing --build BUILD_DIR"

valid_port() { [[ $1 =~ ^[0-9]{1,5}$ ]] && [ "$1" -ge 1 ] && [ "$1" -le 65535 ]; }
for p in "$APACHE_PORT" "$MYSQL_PORT"; do
  [ -z "$p" ] || valid_port "$p" || die "invalid port '$p' (1-65535)"
done
if [ -n "$APACHE_PORT" ] && [ "$APACHE_PORT" = "$MYSQL_PORT" ]; then
  die "Apache and MariaDB need different ports"
fi

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TPL=$REPO/stack
[ -d "$TPL" ] || die "templates not found in $TPL"

# ---- the stack folder and its ports --------------------------------------------

# Absolute, with symbolic links kept as written; nothing is created yet.
STACK=$(realpath -m -s -- "$STACK")
# Paths of the folder end up unquoted in configuration files, and in the
# desktop entry, where '%' starts a field code.
case "$STACK" in
  *[[:space:]\"\'\$\`\\%]*) die "the stack folder must not contain blanks, quotes, '\$', '\`', '%' or backslashes: $STACK" ;;
esac

MODE=create
if [ -f "$STACK/static.ini" ]; then
  MODE=update
elif [ -e "$STACK" ] && [ -n "$(ls -A "$STACK" 2>/dev/null)" ]; then
  die "$STACK exists, is not empty and holds no stack (no static.ini): choose another folder"
fi

port_of() { # file pattern-keyword
  sed -n "s/^[[:space:]]*$2[[:space:]]*=\{0,1\}[[:space:]]*\([0-9]\{1,5\}\).*/\1/p" "$1" 2>/dev/null | head -n1
}

# Who listens on TCP port $1, as "python3 (PID 1234)"; "a program of another
# user" when the system does not tell us its name; nothing when it is free.
port_holder() {
  local line
  if command -v ss >/dev/null 2>&1; then
    line=$(ss -Hltnp "sport = :$1" 2>/dev/null | head -n1)
    [ -n "$line" ] || return 0
    if [[ $line =~ users:\(\(\"([^\"]*)\",pid=([0-9]+) ]]; then
      printf '%s (PID %s)' "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
    else
      printf 'a program of another user'
    fi
  elif (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then
    printf 'another program'
  fi
}

require_free_port() { # port service what-to-do
  local holder
  holder=$(port_holder "$1")
  [ -z "$holder" ] || die "port $1 for $2 is in use by $holder: $3"
}

if [ "$MODE" = update ]; then
  # A private stack stays private.
  if grep -q '^privateHosts=1' "$STACK/static.ini"; then PRIVATE_HOSTS=1; fi
  # The stack's configuration files hold the truth about its ports (the panel
  # rewrites them); options given now do not move an existing stack.
  CUR_APACHE=$(port_of "$STACK/apache/conf/httpd.conf" Listen)
  CUR_MYSQL=$(port_of "$STACK/mysql/my.cnf" port)
  keep_port() { # asked current service option
    [ -n "$1" ] && [ -n "$2" ] && [ "$1" != "$2" ] || return 0
    [ "$CHECK" -eq 0 ] ||
      die "the stack in $STACK uses $3 port $2; $4 only chooses the port of a new stack. Change it on the panel's Ports page (Settings... > Ports)"
    warn "the stack's $3 port stays $2; change ports on the panel's Ports page (Settings... > Ports)"
  }
  keep_port "$APACHE_PORT" "$CUR_APACHE" Apache --apache-port
  keep_port "$MYSQL_PORT" "$CUR_MYSQL" MariaDB --mysql-port
  APACHE_PORT=${CUR_APACHE:-${APACHE_PORT:-8082}}
  MYSQL_PORT=${CUR_MYSQL:-${MYSQL_PORT:-33066}}
else
  APACHE_PORT=${APACHE_PORT:-8082}
  MYSQL_PORT=${MYSQL_PORT:-33066}
  # Checked before anything is made, so that a refused stack leaves nothing.
  require_free_port "$APACHE_PORT" Apache "choose another one with --apache-port"
  require_free_port "$MYSQL_PORT" MariaDB "choose another one with --mysql-port"
fi

[ "$CHECK" -eq 0 ] || exit 0

# ---- the system's programs -------------------------------------------------

APACHE_BIN=/usr/sbin/apache2
MARIADBD_BIN=$(command -v mariadbd || echo /usr/sbin/mariadbd)
MARIADB_BIN=$(command -v mariadb || true)
MARIADB_DUMP_BIN=$(command -v mariadb-dump || command -v mysqldump || true)
INSTALL_DB_BIN=$(command -v mariadb-install-db || command -v mysql_install_db || true)
PHP_BIN=$(command -v php || true)
MODDIR=/usr/lib/apache2/modules
PMA_SHARE=/usr/share/phpmyadmin
for f in "$APACHE_BIN" "$MARIADBD_BIN"; do
  [ -x "$f" ] || die "$f is missing: install apache2 and mariadb-server"
done
[ -n "$MARIADB_BIN" ] || die "the mariadb client is missing: install mariadb-client"
[ -n "$MARIADB_DUMP_BIN" ] || die "mariadb-dump is missing: install mariadb-client"
[ -n "$INSTALL_DB_BIN" ] || die "mariadb-install-db is missing: install mariadb-server"
[ -n "$PHP_BIN" ] || die "php is missing: install php-cli"
PHP_MODULE=$(cd "$MODDIR" 2>/dev/null && ls libphp*.so 2>/dev/null | sort -V | tail -n1 || true)
[ -n "$PHP_MODULE" ] || die "Apache's PHP module is missing in $MODDIR: install libapache2-mod-php"
[ -f "$PMA_SHARE/index.php" ] || die "phpMyAdmin is missing in $PMA_SHARE: install phpmyadmin"
LIBMARIADB=$(ls /usr/lib/*/libmariadb.so.3 /usr/lib/libmariadb.so.3 2>/dev/null | head -n1 || true)
[ -n "$LIBMARIADB" ] || die "libmariadb.so.3 is missing: install libmariadb3"

IS_ROOT=0
[ "$(id -u)" -eq 0 ] && IS_ROOT=1

# ---- making the folder ---------------------------------------------------------

mkdir -p "$(dirname "$STACK")" || die "cannot create the parent folder of $STACK"

CREATED_DIR=0
TEMP_DB_PID=""
DONE=0
cleanup() {
  if [ -n "$TEMP_DB_PID" ] && kill -0 "$TEMP_DB_PID" 2>/dev/null; then
    kill -TERM "$TEMP_DB_PID" 2>/dev/null || true
    wait "$TEMP_DB_PID" 2>/dev/null || true
  fi
  if [ "$DONE" -eq 0 ] && [ "$CREATED_DIR" -eq 1 ]; then
    echo "make-stack: creation failed; removing $STACK" >&2
    rm -rf -- "$STACK"
  fi
}
trap cleanup EXIT

if [ "$MODE" = create ]; then
  [ -e "$STACK" ] || CREATED_DIR=1
  mkdir -p "$STACK"
  # An existing empty folder is ours from now on, too.
  CREATED_DIR=1
fi
chmod 755 "$STACK"

# ---- templates ---------------------------------------------------------------

declare -A VARS
VARS[STACK]=$STACK
VARS[STACK_RE]=$(printf '%s' "$STACK" | sed 's/[][\.*^$+?(){}|]/\\&/g')
VARS[APACHE_PORT]=$APACHE_PORT
VARS[MYSQL_PORT]=$MYSQL_PORT
VARS[MODDIR]=$MODDIR
VARS[PHP_MODULE]=$PHP_MODULE
VARS[PMA_SHARE]=$PMA_SHARE
VARS[VERSION]=$(tr -d '[:space:]' <"$TPL/VERSION")
VARS[DEFAULT_DB]=velora_default
if [ "$IS_ROOT" -eq 1 ]; then
  # Apache's children drop to www-data; MariaDB must be told to stay root.
  VARS[APACHE_USER]=$'User www-data\nGroup www-data'
  VARS[MYSQL_USER]="user=root"
else
  VARS[APACHE_USER]="# Runs as the user who starts it."
  VARS[MYSQL_USER]="# Runs as the user who starts it."
fi
if [ "$PRIVATE_HOSTS" -eq 0 ] && [ -w /etc/hosts ]; then
  VARS[HOSTS_FILE]=""
else
  VARS[HOSTS_FILE]=$STACK/etc/hosts
fi
VARS[PRIVATE_HOSTS]=$PRIVATE_HOSTS

render() { # template target
  local text key
  text=$(<"$1")
  for key in "${!VARS[@]}"; do
    text=${text//"@$key@"/"${VARS[$key]}"}
  done
  printf '%s\n' "$text" >"$2.tmp.$$"
  mv -f "$2.tmp.$$" "$2"
}
render_once() { [ -e "$2" ] || render "$1" "$2"; }

random_text() { # length
  local s=""
  while [ ${#s} -lt "$1" ]; do
    s+=$(head -c 64 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
  done
  printf '%s' "${s:0:$1}"
}

mkdir -p "$STACK"/{services,help,etc,tmp/sessions,tmp/phpmyadmin} \
         "$STACK"/apache/{bin,conf/extra,logs,run} \
         "$STACK"/mysql/{bin,data,logs,run} \
         "$STACK"/php/bin "$STACK"/htdocs/phpmyadmin/libraries

# Programs of the stack, named inside it so that every path of static.ini
# stays relative to the stack folder.
ln -sfn "$APACHE_BIN" "$STACK/apache/bin/apache2"
ln -sfn "$LIBMARIADB" "$STACK/apache/bin/libmysql.so"
ln -sfn "$MARIADBD_BIN" "$STACK/mysql/bin/mariadbd"
ln -sfn "$MARIADB_BIN" "$STACK/mysql/bin/mariadb"
ln -sfn "$MARIADB_DUMP_BIN" "$STACK/mysql/bin/mariadb-dump"
cat >"$STACK/php/bin/php" <<EOF
#!/bin/sh
# The stack's PHP: the system's interpreter with the stack's php.ini.
exec "$PHP_BIN" -c "$STACK/php/php.ini" "\$@"
EOF
chmod 755 "$STACK/php/bin/php"

# Files without user data: renewed on every run.
render "$TPL/services/velora-apache.service.in" "$STACK/services/velora-apache.service"
render "$TPL/services/velora-mariadb.service.in" "$STACK/services/velora-mariadb.service"
cp -f "$TPL"/help/* "$STACK/help/"

# The codebase's program files; sites/ holds the sites and stays.
CODEBASE=$STACK/htdocs/velora-drupal
mkdir -p "$CODEBASE/sites/default/files" "$CODEBASE/sites/all"
for entry in "$TPL"/drupal/* "$TPL"/drupal/.htaccess; do
  [ "$(basename "$entry")" = sites ] && continue
  cp -Rf "$entry" "$CODEBASE/"
done
cp -f "$TPL/drupal/sites/default/default.settings.php" "$CODEBASE/sites/default/"
[ -e "$CODEBASE/sites/all/README.txt" ] || cp "$TPL/drupal/sites/all/README.txt" "$CODEBASE/sites/all/"

# phpMyAdmin: the system's program seen through a tree of links, with its
# own vendor_config.php that names the stack's configuration file.
PMA=$STACK/htdocs/phpmyadmin
for entry in "$PMA_SHARE"/*; do
  name=$(basename "$entry")
  case "$name" in
    libraries) ;;
    index.php|url.php|show_config_errors.php) cp -f "$entry" "$PMA/$name" ;;
    *) ln -sfn "$entry" "$PMA/$name" ;;
  esac
done
for entry in "$PMA_SHARE"/libraries/*; do
  name=$(basename "$entry")
  [ "$name" = vendor_config.php ] || ln -sfn "$entry" "$PMA/libraries/$name"
done
render "$TPL/phpmyadmin/vendor_config.php.in" "$PMA/libraries/vendor_config.php"

# Configuration files a user may edit: written only when missing.
VARS[PMA_SECRET]=$(random_text 32)
render_once "$TPL/apache/httpd.conf.in" "$STACK/apache/conf/httpd.conf"
# After an upgrade of the system's PHP the module has another name; follow it
# without touching the rest of a configuration the user may have edited.
PHP_LINE=$(grep -E '^[[:space:]]*LoadModule[[:space:]]+php[0-9_]*module[[:space:]]' "$STACK/apache/conf/httpd.conf" | head -n1 || true)
if [ -n "$PHP_LINE" ] && [ ! -f "$(echo "$PHP_LINE" | awk '{print $3}')" ]; then
  sed -i -E "s|^([[:space:]]*LoadModule[[:space:]]+)php[0-9_]*module[[:space:]].*|\1php_module $MODDIR/$PHP_MODULE|" \
    "$STACK/apache/conf/httpd.conf"
  echo "Apache now loads $MODDIR/$PHP_MODULE"
fi
[ -e "$STACK/apache/conf/extra/httpd-vhosts.conf" ] || : >"$STACK/apache/conf/extra/httpd-vhosts.conf"
render_once "$TPL/mysql/my.cnf.in" "$STACK/mysql/my.cnf"
render_once "$TPL/php/php.ini.in" "$STACK/php/php.ini"
# Stacks made before PHP rechecked changed files on every request get that
# section added; the rest of the user's php.ini stays as it is.
if ! grep -q '^\[opcache\]' "$STACK/php/php.ini"; then
  sed -n '/^\[opcache\]/,$p' "$TPL/php/php.ini.in" | sed '1s/^/\n/' >>"$STACK/php/php.ini"
fi
render_once "$TPL/phpmyadmin/config.inc.php.in" "$PMA/config.inc.php"
chmod 644 "$PMA/config.inc.php"
if [ -n "${VARS[HOSTS_FILE]}" ] && [ ! -e "${VARS[HOSTS_FILE]}" ]; then
  cp /etc/hosts "${VARS[HOSTS_FILE]}" 2>/dev/null || printf '127.0.0.1       localhost\n' >"${VARS[HOSTS_FILE]}"
fi

# The managed section of the default site, in the form the panel keeps it.
settings_section() { # db
  cat <<EOF

///////////////////////////////////////////////////////////////////////
//             Don't edit anything below this line!                  //
// This section is autogenerated by Velora Drupal Control Panel      //
///////////////////////////////////////////////////////////////////////
//<@@ORVX_CONF@@>
\$base_url = 'http://localhost:$APACHE_PORT';

//D6 DB config
\$db_url = 'mysqli://drupaluser@127.0.0.1:$MYSQL_PORT/$1';

//D7 DB config
if( !isset(\$databases) )
      \$databases = array();
\$databases['default']['default'] = array(
    'driver' => 'mysql',
    'database' => '$1',
    'username' => 'drupaluser',
    'password' => '',
    'host' => '127.0.0.1',
    'port' => $MYSQL_PORT );
//</@@ORVX_CONF@@>
EOF
}
if [ ! -e "$CODEBASE/sites/default/settings.php" ]; then
  { cat "$CODEBASE/sites/default/default.settings.php"; settings_section "${VARS[DEFAULT_DB]}"; } \
    >"$CODEBASE/sites/default/settings.php"
fi

if [ "$IS_ROOT" -eq 1 ]; then
  chown www-data:www-data "$STACK/tmp/sessions" "$STACK/tmp/phpmyadmin" "$CODEBASE/sites/default/files"
  # Everything Apache serves must be reachable by www-data.
  if command -v runuser >/dev/null && ! runuser -u www-data -- test -r "$CODEBASE/index.php"; then
    die "www-data cannot read $CODEBASE (a stack under /root is not reachable): choose a folder such as /opt/velora-stack"
  fi
fi
chmod 700 "$STACK/tmp/sessions" "$STACK/tmp/phpmyadmin"

# ---- the database --------------------------------------------------------------

SQL=("$MARIADB_BIN" "--defaults-file=$STACK/mysql/my.cnf" --protocol=socket -uroot)

if [ ! -d "$STACK/mysql/data/mysql" ]; then
  # A new stack's ports were checked at the start; an existing one's may
  # have been taken since its data folder went missing.
  [ "$MODE" = create ] ||
    require_free_port "$MYSQL_PORT" MariaDB "stop that program, or change the port on the panel's Ports page"
  echo "Initialising the MariaDB data folder..."
  if ! "$INSTALL_DB_BIN" "--defaults-file=$STACK/mysql/my.cnf" --auth-root-authentication-method=normal \
       --skip-test-db --skip-name-resolve >"$STACK/mysql/logs/install.log" 2>&1 </dev/null; then
    tail -n 20 "$STACK/mysql/logs/install.log" >&2
    die "mariadb-install-db failed (see $STACK/mysql/logs/install.log)"
  fi

  "$STACK/mysql/bin/mariadbd" "--defaults-file=$STACK/mysql/my.cnf" </dev/null >/dev/null 2>&1 &
  TEMP_DB_PID=$!
  for _ in $(seq 1 120); do
    "${SQL[@]}" -e 'SELECT 1' >/dev/null 2>&1 && break
    kill -0 "$TEMP_DB_PID" 2>/dev/null || break
    sleep 0.5
  done
  if ! "${SQL[@]}" -e 'SELECT 1' >/dev/null 2>&1; then
    tail -n 20 "$STACK/mysql/logs/error.log" >&2 || true
    die "the MariaDB server did not start (see $STACK/mysql/logs/error.log)"
  fi

  # The site account is granted per site database by the panel; it gets no
  # global rights. Anonymous accounts would let anyone in.
  "${SQL[@]}" <<EOF || die "cannot prepare the MariaDB accounts"
DELETE FROM mysql.global_priv WHERE User = '';
FLUSH PRIVILEGES;
CREATE USER IF NOT EXISTS 'drupaluser'@'localhost' IDENTIFIED BY '';
CREATE DATABASE IF NOT EXISTS \`${VARS[DEFAULT_DB]}\` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
GRANT ALL PRIVILEGES ON \`${VARS[DEFAULT_DB]}\`.* TO 'drupaluser'@'localhost';
EOF

  echo "Installing the default site..."
  ADMIN_NAME=admin
  ADMIN_PASS=$(random_text 16)
  b64() { printf '%s' "$1" | base64 -w0; }
  # The password goes in on standard input: a command line is readable by
  # every user of the machine.
  if ! SETUP_OUT=$("$STACK/php/bin/php" "$CODEBASE/scripts/velora-setup.php" finishinst \
        "--profile=$(b64 velora)" "--site_name=$(b64 'Velora Drupal Stack')" \
        "--username=$(b64 "$ADMIN_NAME")" --password=- \
        "--email=$(b64 admin@localhost.localdomain)" \
        "--baseurl=$(b64 "http://localhost:$APACHE_PORT//")" 2>&1 <<<"$(b64 "$ADMIN_PASS")"); then
    echo "$SETUP_OUT" >&2
    die "the default site could not be installed"
  fi

  kill -TERM "$TEMP_DB_PID"
  wait "$TEMP_DB_PID" 2>/dev/null || true
  TEMP_DB_PID=""
  NEW_ADMIN_LINE="Default site administrator: user '$ADMIN_NAME', password '$ADMIN_PASS' (shown only now; keep it)"
fi

# ---- the panel ---------------------------------------------------------------

PROGRAMS=(velora-panel velora-svc velora-site)
# The hosts-file helper runs as root: it never lives in the stack's folder,
# where its user could replace it. Stacks made before kept a copy there.
rm -f "$STACK/velora-hosts"
if [ "$PRIVATE_HOSTS" -eq 0 ] && [ "$IS_ROOT" -eq 1 ]; then
  if [ -f "$BUILD/velora-hosts" ]; then
    "$REPO/scripts/install-hosts-helper.sh" ${SYSTEM_ROOT:+--root "$SYSTEM_ROOT"} "$BUILD/velora-hosts" ||
      warn "the hosts-file helper was not installed: names outside .localhost need a line in /etc/hosts by hand"
  else
    warn "$BUILD/velora-hosts not found: the hosts-file helper was not installed"
  fi
fi
for prog in "${PROGRAMS[@]}"; do
  if [ -f "$BUILD/$prog" ]; then
    cp -f "$BUILD/$prog" "$STACK/$prog.tmp.$$"
    chmod 755 "$STACK/$prog.tmp.$$"
    mv -f "$STACK/$prog.tmp.$$" "$STACK/$prog"
  else
    warn "$BUILD/$prog not found: not copied"
  fi
done

render_once "$TPL/dynamic.ini.in" "$STACK/dynamic.ini"
# static.ini last: its presence marks a complete stack.
render "$TPL/static.ini.in" "$STACK/static.ini"

DONE=1
if [ "$MODE" = create ]; then
  echo "Created the Velora Drupal Stack in $STACK"
  echo "  Site:       http://localhost:$APACHE_PORT/"
  echo "  phpMyAdmin: http://localhost:$APACHE_PORT/phpmyadmin/ (user root, empty password)"
else
  echo "Updated the Velora Drupal Stack in $STACK (data, sites and settings kept)"
fi
[ -z "${NEW_ADMIN_LINE:-}" ] || echo "  $NEW_ADMIN_LINE"
