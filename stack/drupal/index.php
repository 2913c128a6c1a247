<?php
/**
 * Front controller: every page of every site of this codebase comes here.
 */

require_once __DIR__ . '/includes/bootstrap.inc';

/** Host and port of the request; the host is checked like the CMS does. */
function velora_request_host() {
  $host = isset($_SERVER['HTTP_HOST']) ? strtolower($_SERVER['HTTP_HOST']) : 'localhost';
  $host = preg_replace('/:\d+$/', '', $host);
  if (!preg_match('/^[a-z0-9._-]+$/', $host)) {
    velora_page('Bad request', '<p>Invalid host name.</p>', 400);
    exit;
  }
  return $host;
}

/** URL path of the site's root, without a trailing slash ("" or "/dev"). */
function velora_base_path($base_url) {
  if ($base_url !== NULL) {
    $path = parse_url($base_url, PHP_URL_PATH);
    return rtrim((string) $path, '/');
  }
  return rtrim(dirname($_SERVER['SCRIPT_NAME']), '/\\');
}

/** The page asked for, relative to the site's root ("admin/reports/dblog"). */
function velora_request_path($base_path) {
  if (isset($_GET['q']) && is_string($_GET['q'])) {
    return trim($_GET['q'], '/');
  }
  $path = rawurldecode((string) parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH));
  // Behind the stack's rewrites the request may name the site's path or the
  // codebase's own folder.
  foreach (array($base_path, rtrim(dirname($_SERVER['SCRIPT_NAME']), '/\\')) as $prefix) {
    if ($prefix !== '' && ($path === $prefix || strpos($path, $prefix . '/') === 0)) {
      $path = substr($path, strlen($prefix));
      break;
    }
  }
  $path = trim($path, '/');
  return $path === 'index.php' ? '' : $path;
}

function velora_current_user(mysqli $link) {
  if (empty($_SESSION['uid'])) {
    return NULL;
  }
  $r = velora_query($link, 'SELECT uid, name FROM users WHERE uid = ? AND status = 1', array($_SESSION['uid']));
  return $r->fetch_assoc();
}

function velora_login_page(mysqli $link, $base, $site_name) {
  $error = '';
  $dest = isset($_REQUEST['destination']) ? (string) $_REQUEST['destination'] : '';
  // Only paths inside this site may follow a login.
  if (!preg_match('#^[a-z0-9/_-]*$#', $dest)) {
    $dest = '';
  }
  if ($_SERVER['REQUEST_METHOD'] === 'POST') {
    $name = isset($_POST['name']) ? (string) $_POST['name'] : '';
    $pass = isset($_POST['pass']) ? (string) $_POST['pass'] : '';
    $r = velora_query($link, 'SELECT uid, pass FROM users WHERE name = ? AND status = 1 AND uid > 0', array($name));
    $row = $r->fetch_assoc();
    if ($row && password_verify($pass, $row['pass'])) {
      session_regenerate_id(TRUE);
      $_SESSION['uid'] = (int) $row['uid'];
      velora_watchdog($link, 'user', "Session opened for $name.", (int) $row['uid']);
      header('Location: ' . $base . '/' . $dest, TRUE, 303);
      exit;
    }
    velora_watchdog($link, 'user', "Login attempt failed for $name.", 0, 4);
    $error = '<p class="error">Sorry, unrecognized username or password.</p>';
  }
  velora_page($site_name . ': Log in', $error
    . '<form method="post" action="' . velora_h($base . '/user/login') . '">'
    . '<input type="hidden" name="destination" value="' . velora_h($dest) . '">'
    . '<p><label>Username <input name="name"></label></p>'
    . '<p><label>Password <input type="password" name="pass"></label></p>'
    . '<p><button type="submit">Log in</button></p></form>', $error ? 403 : 200);
}

function velora_dblog_page(mysqli $link, $site_name) {
  $severities = array('emergency', 'alert', 'critical', 'error', 'warning', 'notice', 'info', 'debug');
  $r = velora_query($link, 'SELECT wid, type, message, severity, location, timestamp FROM watchdog ORDER BY wid DESC LIMIT 200');
  $rows = '';
  while ($e = $r->fetch_assoc()) {
    $sev = isset($severities[$e['severity']]) ? $severities[$e['severity']] : $e['severity'];
    $rows .= '<tr><td>' . (int) $e['wid'] . '</td><td>' . velora_h($e['type']) . '</td><td>'
      . gmdate('Y-m-d H:i:s', (int) $e['timestamp']) . '</td><td>' . velora_h($sev) . '</td><td>'
      . velora_h($e['message']) . '</td><td>' . velora_h($e['location']) . '</td></tr>' . "\n";
  }
  velora_page($site_name . ': Recent log entries',
    "<table class=\"dblog\">\n<tr><th>#</th><th>Type</th><th>Date</th><th>Severity</th><th>Message</th><th>Location</th></tr>\n"
    . $rows . '</table>');
}

function velora_serve() {
  $host = velora_request_host();
  $port = isset($_SERVER['SERVER_PORT']) ? (int) $_SERVER['SERVER_PORT'] : NULL;
  $conf = velora_conf_path($host, $port);
  $settings_file = VELORA_ROOT . "/$conf/settings.php";
  if (!is_file($settings_file)) {
    velora_page('Site not configured', '<p>No settings file for this site.</p>', 500);
    return;
  }
  $settings = velora_read_settings($settings_file);
  $base = velora_base_path($settings['base_url']);
  if ($settings['db'] === NULL) {
    velora_page('Site not configured', '<p>The settings file of ' . velora_h($conf) . ' names no database.</p>', 500);
    return;
  }
  try {
    $link = velora_db_connect($settings['db']);
  }
  catch (VeloraDbException $e) {
    velora_page('Site off-line', '<p>' . velora_h($e->getMessage()) . '</p>', 503);
    return;
  }
  if (!velora_is_installed($link)) {
    velora_page('Site not installed', '<p>The database of this site is empty. '
      . '<a href="' . velora_h($base . '/install.php') . '">Install the site</a>.</p>');
    return;
  }

  session_name('VELORA' . substr(md5($conf), 0, 12));
  session_set_cookie_params(array('path' => $base . '/', 'httponly' => TRUE, 'samesite' => 'Lax'));
  session_start();

  $site_name = (string) velora_variable_get($link, 'site_name', 'Drupal');
  $path = velora_request_path($base);
  $user = velora_current_user($link);

  switch ($path) {
    case '':
      $admin = velora_query($link, 'SELECT name FROM users WHERE uid = 1')->fetch_row();
      $welcome = (string) velora_variable_get($link, 'site_frontpage_text', '');
      velora_page($site_name,
        '<p class="welcome">' . velora_h($welcome) . '</p>'
        . '<p>Site folder: <code>' . velora_h($conf) . '</code></p>'
        . '<p>Administrator: <span class="admin">' . velora_h($admin ? $admin[0] : '') . '</span></p>'
        . ($user ? '<p>Logged in as ' . velora_h($user['name']) . '. <a href="' . velora_h($base . '/user/logout') . '">Log out</a></p>'
                 : '<p><a href="' . velora_h($base . '/user/login') . '">Log in</a></p>'));
      return;

    case 'user/login':
      velora_login_page($link, $base, $site_name);
      return;

    case 'user/logout':
      $_SESSION = array();
      session_destroy();
      header('Location: ' . $base . '/', TRUE, 303);
      return;

    case 'admin/reports/dblog':
      if (!$user || (int) $user['uid'] !== 1) {
        header('Location: ' . $base . '/user/login?destination=admin/reports/dblog', TRUE, 303);
        return;
      }
      velora_dblog_page($link, $site_name);
      return;

    default:
      velora_watchdog($link, 'page not found', $path, $user ? (int) $user['uid'] : 0, 4);
      velora_page('Page not found', '<p>The requested page could not be found.</p>', 404);
  }
}

velora_serve();
