<?php

/**
 * @file
 * Settings template for a site of the demo CMS.
 *
 * Copy this file to settings.php in the site's folder (for example
 * sites/default/settings.php or sites/example.localhost/settings.php) and
 * fill in the values below. The control panel appends a managed section to
 * the end of settings.php that sets the base URL and the database connection
 * for the local stack; values set there win over the ones in this file.
 *
 * Which folder is used: for a request to http://www.example.localhost/shop the
 * CMS looks for a settings.php in these folders of "sites", first match wins:
 *
 *   sites/www.example.localhost.shop
 *   sites/example.localhost.shop
 *   sites/www.example.localhost
 *   sites/example.localhost
 *   sites/default
 *
 * A port other than 80 is part of the folder name: sites/8080.example.localhost.
 */

/**
 * Database connection, single-string form.
 *
 * Read by the older generation of the CMS. The form is
 *
 *   $db_url = 'driver://user:password@host:port/database';
 *
 * with "mysql" or "mysqli" as the driver. Characters in the password that
 * have a meaning in a URL must be percent-encoded ("@" becomes "%40").
 *
 * Examples:
 *   $db_url = 'mysqli://drupaluser@127.0.0.1:3306/drupal';
 *   $db_url = 'mysqli://drupaluser:secret@127.0.0.1:3306/drupal';
 */
$db_url = 'mysqli://username:password@localhost/databasename';

/**
 * Table prefix, for several sites sharing one database.
 *
 * Either one prefix for every table:
 *
 *   $db_prefix = 'site1_';
 *
 * or one per table, with 'default' for the rest:
 *
 *   $db_prefix = array(
 *     'default'   => 'site1_',
 *     'users'     => 'shared_',
 *     'sessions'  => 'shared_',
 *   );
 */
$db_prefix = '';

/**
 * Database connection, array form.
 *
 * Read by the newer generation of the CMS, which ignores $db_url (and the
 * older one ignores this array). Each connection is a key of $databases:
 *
 *   $databases['default']['default'] = array(
 *     'driver'   => 'mysql',
 *     'database' => 'databasename',
 *     'username' => 'username',
 *     'password' => 'password',
 *     'host'     => '127.0.0.1',
 *     'port'     => '3306',
 *     'prefix'   => '',
 *   );
 */
$databases = array();

/**
 * Access to update.php.
 *
 * Set to TRUE only for the time of an update when you cannot log in as the
 * site's first user; set it back to FALSE at once afterwards.
 */
$update_free_access = FALSE;

/**
 * Base URL (optional).
 *
 * Normally the CMS works out its own address. Set it when it guesses wrong,
 * for example behind a proxy. No trailing slash.
 */
# $base_url = 'http://www.example.localhost';  // NO trailing slash!

/**
 * PHP settings.
 *
 * Settings of the PHP interpreter that the CMS needs for every request. Only
 * settings that may be changed at run time belong here; the rest go into
 * php.ini or the web server's configuration.
 */
ini_set('arg_separator.output', '&amp;');
ini_set('session.cache_limiter', 'none');
ini_set('session.use_cookies', 1);
ini_set('session.use_only_cookies', 1);
ini_set('session.use_trans_sid', 0);
// Sessions last about two days of inactivity.
ini_set('session.gc_maxlifetime', 172800);
ini_set('session.cookie_lifetime', 172800);

/**
 * Session cookie domain (optional).
 *
 * Share the login between sub-domains by naming their common domain:
 */
# $cookie_domain = 'example.localhost';

/**
 * Variable overrides.
 *
 * Entries of $conf replace the stored value of a variable of the same name,
 * so they cannot be changed from the administration pages while set here.
 *
 * Examples:
 *   $conf = array(
 *     'site_name'             => 'My local site',
 *     'theme_default'         => 'garland',
 *     'anonymous'             => 'Visitor',
 *     'maintenance_theme'     => 'minnelli',
 *     'preprocess_css'        => 0,
 *     'preprocess_js'         => 0,
 *   );
 */
# $conf = array(
#   'site_name' => 'My local site',
# );

/**
 * String overrides.
 *
 * Replace a few interface texts without a translation module. Keys are the
 * original texts, per language code:
 *
 *   $conf['locale_custom_strings_en'] = array(
 *     'forum'      => 'Discussion board',
 *     '@count min' => '@count minutes',
 *   );
 */
# $conf['locale_custom_strings_en'] = array(
#   'forum' => 'Discussion board',
# );

/**
 * Reverse proxy (optional).
 *
 * When the site runs behind a proxy, name the proxy's addresses so that the
 * visitor's own address is taken from the X-Forwarded-For header.
 */
# $conf['reverse_proxy'] = TRUE;
# $conf['reverse_proxy_addresses'] = array('127.0.0.1');

