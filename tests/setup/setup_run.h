// Running the set-up scripts of this source tree as a user would: the
// scripts themselves, and as an unprivileged user where the tests run as root.
#pragma once

#include "support/child_process.h"

#include <map>
#include <string>
#include <vector>

// The path of a script of this source tree, such as "scripts/make-stack.sh".
std::string SourcePath(const std::string& relative);

// Runs `argv` as the unprivileged user "nobody" (uid 65534, no supplementary
// groups) when the tests run as root, else as the tests' own user.
ChildResult RunAsUser(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env = {}, double seconds = 30);
// The numeric user RunAsUser runs as.
unsigned UserId();

// Lets that user read and pass `path` and every folder above it.
void OpenForUser(const std::string& path);
