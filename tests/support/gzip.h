// Bytes packed as one gzip member, as gzip(1) writes them: for dumps and
// streams a test makes on the fly.
#pragma once

#include <string>

std::string Gzip(const std::string& bytes);
