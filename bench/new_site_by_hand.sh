#!/usr/bin/env bash
# The baseline of a new site end to end: what the panel does to create one,
# done by hand from a shell, step by step, with the stack's own programs:
# the hosts line, the site folder and its settings.php, the database and its
# grant, the record in dynamic.ini, the virtual host, Apache restarted
# (stopped until gone, started until listening), the CMS installer, and the
# administrator's password hash.
#
#   bench/new_site_by_hand.sh STACK HOST DB APACHE_PORT MYSQL_PORT PASSWORD_HASH
set -euo pipefail
STACK=$1 HOST=$2 DB=$3 APACHE_PORT=$4 MYSQL_PORT=$5 HASH=$6
CODEBASE=$STACK/htdocs/velora-drupal
SQL=("$STACK/mysql/bin/mariadb" --protocol=tcp -h127.0.0.1 "-P$MYSQL_PORT" -uroot)
APACHE=("$STACK/apache/bin/apache2" -f "$STACK/apache/conf/httpd.conf")

printf '127.0.0.1       %s\n' "$HOST" >>"$STACK/etc/hosts"

mkdir -p "$CODEBASE/sites/$HOST/files"
{
  sed '/^\/\/<@@ORVX_CONF@@>/,$d' "$CODEBASE/sites/default/settings.php"
  cat <<EOF
//<@@ORVX_CONF@@>
\$base_url = 'http://$HOST:$APACHE_PORT';

//D6 DB config
\$db_url = 'mysqli://drupaluser@127.0.0.1:$MYSQL_PORT/$DB';

//D7 DB config
if( !isset(\$databases) )
      \$databases = array();
\$databases['default']['default'] = array(
    'driver' => 'mysql',
    'database' => '$DB',
    'username' => 'drupaluser',
    'password' => '',
    'host' => '127.0.0.1',
    'port' => $MYSQL_PORT );
//</@@ORVX_CONF@@>
EOF
} >"$CODEBASE/sites/$HOST/settings.php"

"${SQL[@]}" -e "CREATE DATABASE \`$DB\`; GRANT ALL PRIVILEGES ON \`$DB\`.* TO 'drupaluser'@'localhost';"

records=$(grep -c '^\[sites/m_sites/' "$STACK/dynamic.ini" || true)
printf '[sites/m_sites/%s]\nhost=%s\ndbName=%s\ndrupalSiteDir=%s\nurlPath=\ncodebasePath=\n' \
  "$records" "$HOST" "$DB" "$HOST" >>"$STACK/dynamic.ini"

cat >>"$STACK/apache/conf/extra/httpd-vhosts.conf" <<EOF
<VirtualHost *>
  ServerName $HOST
  RewriteEngine On
  RewriteOptions Inherit
  RewriteCond %{REQUEST_URI} !/velora-drupal.*
  RewriteCond %{REQUEST_URI} !/phpmyadmin.*
  RewriteRule ^(/.*)?$ /velora-drupal\$1
</VirtualHost>

EOF

# Gone: no such process, or one that ended and waits to be collected (where
# the system's first process is slow to collect orphans).
gone() {
  local _pid _name state
  read -r _pid _name state _ <"/proc/$1/stat" 2>/dev/null || return 0
  [ "$state" = Z ]
}
pid=$(cat "$STACK/apache/run/httpd.pid")
"${APACHE[@]}" -k stop
until gone "$pid"; do sleep 0.005; done
"${APACHE[@]}" -k start
until (exec 3<>"/dev/tcp/127.0.0.1/$APACHE_PORT") 2>/dev/null; do sleep 0.005; done

b64() { printf '%s' "$1" | base64 -w0; }
"$STACK/php/bin/php" "$CODEBASE/scripts/velora-setup.php" finishinst "--profile=$(b64 velora)" \
  "--site_name=$(b64 "Bench site")" "--username=$(b64 admin)" --password=- \
  "--email=$(b64 admin@example.com)" "--baseurl=$(b64 "http://$HOST:$APACHE_PORT//")" >/dev/null \
  <<<"$(b64 bench-password)"

"${SQL[@]}" "$DB" -e "UPDATE users SET pass='$HASH' WHERE uid=1"
