/*
 * Splits a path by text length around the file name that std::filesystem finds, so that joining
 * the parts gives the same text back, and looks up the program's directory and the current one.
 */
#include "platform/path_parts.h"

#include <filesystem>

PathParts path_split(const std::string& path) {
  std::filesystem::path p(path);
  PathParts parts;
  std::string file = p.filename().string();
  // "dir/sub/family.ged" has 18 characters and its file name 10, so the first 8, "dir/sub/", are
  // kept.
  parts.directory = path.substr(0, path.size() - file.size());
  std::filesystem::path f(file);
  parts.extension = f.extension().string();
  parts.name = file.substr(0, file.size() - parts.extension.size());
  return parts;
}

std::string path_join(const PathParts& parts) {
  return parts.drive + parts.directory + parts.name + parts.extension;
}

std::string path_program_directory() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return "";
  return exe.parent_path().string() + "/";
}

std::string path_current_directory() {
  std::error_code ec;
  std::filesystem::path here = std::filesystem::current_path(ec);
  return ec || here.empty() ? "." : here.string();
}
