<?php
/**
 * The web installer: installs the site whose database is still empty.
 */

require_once __DIR__ . '/includes/install.inc';

function velora_installer() {
  $host = isset($_SERVER['HTTP_HOST']) ? strtolower(preg_replace('/:\d+$/', '', $_SERVER['HTTP_HOST'])) : 'localhost';
  $conf = velora_conf_path($host, isset($_SERVER['SERVER_PORT']) ? (int) $_SERVER['SERVER_PORT'] : NULL);
  $settings_file = VELORA_ROOT . "/$conf/settings.php";
  if (!is_file($settings_file)) {
    velora_page('Installation', '<p>No settings file for this site.</p>', 500);
    return;
  }
  $settings = velora_read_settings($settings_file);
  $base = $settings['base_url'] !== NULL ? rtrim((string) parse_url($settings['base_url'], PHP_URL_PATH), '/') : '';
  if ($settings['db'] === NULL) {
    velora_page('Installation', '<p>The settings file names no database.</p>', 500);
    return;
  }
  try {
    $link = velora_db_connect($settings['db']);
  }
  catch (VeloraDbException $e) {
    velora_page('Installation', '<p>' . velora_h($e->getMessage()) . '</p>', 503);
    return;
  }
  if (velora_is_installed($link)) {
    velora_page('Installation', '<p>This site is already installed. <a href="' . velora_h($base . '/') . '">Visit it</a>.</p>');
    return;
  }

  session_name('VELORAINSTALL');
  session_start();
  if (empty($_SESSION['install_token'])) {
    $_SESSION['install_token'] = bin2hex(random_bytes(16));
  }
  $token = $_SESSION['install_token'];

  $error = '';
  $values = array('site_name' => 'Drupal', 'name' => 'admin', 'mail' => 'admin@example.com');
  if ($_SERVER['REQUEST_METHOD'] === 'POST') {
    foreach ($values as $k => $v) {
      $values[$k] = isset($_POST[$k]) ? trim((string) $_POST[$k]) : '';
    }
    $pass = isset($_POST['pass']) ? (string) $_POST['pass'] : '';
    if (!isset($_POST['token']) || !hash_equals($token, (string) $_POST['token'])) {
      $error = 'The form has expired; please try again.';
    }
    elseif ($values['site_name'] === '' || $values['name'] === '' || $pass === '') {
      $error = 'Site name, user name and password are required.';
    }
    else {
      try {
        velora_install_site($link, 'velora', $values['site_name'], $values['name'], $pass, $values['mail']);
        unset($_SESSION['install_token']);
        velora_page('Installation complete', '<p>Your site is ready. <a href="' . velora_h($base . '/') . '">Visit it</a>.</p>');
        return;
      }
      catch (Exception $e) {
        $error = $e->getMessage();
      }
    }
  }
  velora_page('Install the site',
    ($error ? '<p class="error">' . velora_h($error) . '</p>' : '')
    . '<form method="post" action="' . velora_h($base . '/install.php') . '">'
    . '<input type="hidden" name="token" value="' . velora_h($token) . '">'
    . '<p><label>Site name <input name="site_name" value="' . velora_h($values['site_name']) . '"></label></p>'
    . '<p><label>Administrator <input name="name" value="' . velora_h($values['name']) . '"></label></p>'
    . '<p><label>Password <input type="password" name="pass"></label></p>'
    . '<p><label>E-mail <input name="mail" value="' . velora_h($values['mail']) . '"></label></p>'
    . '<p><button type="submit">Install</button></p></form>', $error ? 400 : 200);
}

velora_installer();
