<?php
/**
 * Finishes a site's installation without the browser.
 *
 *   echo B64 | php velora-setup.php finishinst --profile=B64 --site_name=B64
 *       --username=B64 --password=- --email=B64 --baseurl=B64
 *
 * Every value is Base64 of UTF-8 text. The password is read from standard
 * input (its Base64 on the first line), never from the command line, where
 * every user of the machine could read it. The site is the one the base
 * URL's host selects. The password may be clear text or a hash carried over
 * from another site, which is stored as it is. Exit status 0 when the site
 * was installed; otherwise a message on standard error and a non-zero status
 * (2 for a bad command line, 1 for a failed installation).
 */

if (PHP_SAPI !== 'cli') {
  http_response_code(403);
  exit(1);
}

require_once dirname(__DIR__) . '/includes/install.inc';

function velora_setup_fail($message, $status = 1) {
  fwrite(STDERR, "Error: $message\n");
  exit($status);
}

// The first line of standard input: the password's Base64.
function velora_setup_read_password() {
  $line = fgets(STDIN, 65536);
  return $line === FALSE ? '' : rtrim($line, "\r\n");
}

function velora_setup_options(array $argv) {
  $names = array('profile', 'site_name', 'username', 'password', 'email', 'baseurl');
  if (count($argv) < 2 || $argv[1] !== 'finishinst') {
    velora_setup_fail("usage: finishinst --profile= --site_name= --username= --password=- --email= --baseurl= (values in Base64, the password's on standard input)", 2);
  }
  $options = array();
  foreach (array_slice($argv, 2) as $arg) {
    if (!preg_match('/^--([a-z_]+)=(.*)$/s', $arg, $m) || !in_array($m[1], $names, TRUE)) {
      velora_setup_fail("unknown argument '$arg'", 2);
    }
    if ($m[1] === 'password') {
      if ($m[2] !== '-') {
        velora_setup_fail("the password is read from standard input: pass --password=- and write its Base64 there, not on the command line", 2);
      }
      $m[2] = velora_setup_read_password();
    }
    $value = base64_decode($m[2], TRUE);
    if ($value === FALSE || !preg_match('//u', $value)) {
      velora_setup_fail("the value of --{$m[1]} is not Base64 of UTF-8 text", 2);
    }
    $options[$m[1]] = $value;
  }
  foreach ($names as $name) {
    if (!isset($options[$name])) {
      velora_setup_fail("missing option --$name=", 2);
    }
  }
  return $options;
}

$o = velora_setup_options($argv);
$url = parse_url($o['baseurl']);
if ($url === FALSE || empty($url['host']) || !isset($url['scheme']) || !in_array(strtolower($url['scheme']), array('http', 'https'), TRUE)) {
  velora_setup_fail("invalid base URL '{$o['baseurl']}'", 2);
}
$port = isset($url['port']) ? $url['port'] : (strtolower($url['scheme']) === 'https' ? 443 : 80);
$conf = velora_conf_path($url['host'], $port);
$settings_file = VELORA_ROOT . "/$conf/settings.php";
if (!is_file($settings_file)) {
  velora_setup_fail("no settings file for host '{$url['host']}' ($conf/settings.php)");
}
$settings = velora_read_settings($settings_file);
if ($settings['db'] === NULL) {
  velora_setup_fail("$conf/settings.php names no database");
}
try {
  $link = velora_db_connect($settings['db']);
  velora_install_site($link, $o['profile'], $o['site_name'], $o['username'], $o['password'], $o['email']);
}
catch (Exception $e) {
  velora_setup_fail($e->getMessage());
}
echo "Installed '{$o['site_name']}' in $conf.\n";
exit(0);
