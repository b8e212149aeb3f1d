#pragma once
// Writes test fixtures to disk.

#include <string>
#include <vector>

// Creates or replaces the file with exactly these bytes; false when the file
// could not be written whole.
bool writeBytes (const std::string& path, const std::vector<unsigned char>& bytes);
