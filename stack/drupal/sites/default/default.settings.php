<?php
/**
 * Settings of one site of this codebase. Copy this file to settings.php in
 * the site's folder (sites/default, or sites/{host name}).
 *
 * The database the site uses, either as an array:
 *
 *   $databases['default']['default'] = array(
 *     'driver' => 'mysql',
 *     'database' => 'databasename',
 *     'username' => 'username',
 *     'password' => 'password',
 *     'host' => '127.0.0.1',
 *     'port' => 3306,
 *   );
 *
 * or in the older URL form:
 *
 *   $db_url = 'mysqli://username:password@127.0.0.1:3306/databasename';
 *
 * $base_url is the site's address without a trailing slash, for example
 *   $base_url = 'http://www.example.com:8082/dev';
 */

$databases = array();
