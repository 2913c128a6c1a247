<?php
/**
 * The "velora" install profile: the stack's default site set-up.
 */

function velora_profile_details() {
  return array(
    'name' => 'Velora',
    'description' => 'The Velora Drupal Stack demo site.',
  );
}

/** Runs after the tables and the administrator exist. */
function velora_profile_tasks(mysqli $link) {
  velora_variable_set($link, 'site_frontpage_text',
    'Welcome to your new site on the Velora Drupal Stack.');
}
