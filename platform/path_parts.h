// platform/path_parts.h
// A path split into drive, directory, name and extension, and joined again. The drive is always
// empty on this platform; the directory keeps its final separator; the extension keeps its dot.
#pragma once
#include <string>

struct PathParts {
  std::string drive;
  std::string directory;  // "dir/sub/" or ""
  std::string name;       // "family"
  std::string extension;  // ".ged" or ""
};

PathParts path_split(const std::string& path);
std::string path_join(const PathParts& parts);

// The directory of the running program with its final separator, or "" when unknown.
std::string path_program_directory();
// The current directory, absolute, without a final separator; "." when it cannot be had.
std::string path_current_directory();
