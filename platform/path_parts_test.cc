/*
 * One parameterized test splits each listed path, compares the parts and joins them again, first
 * unchanged and then with another extension.
 */
#include "platform/path_parts.h"

#include <gtest/gtest.h>

namespace {

struct PathCase {
  std::string path, directory, name, extension;
};

// The trailing underscore keeps the fixture apart from the PathParts struct that the test body
// uses.
class PathParts_ : public testing::TestWithParam<PathCase> {};

TEST_P(PathParts_, SplitsAndJoinsBackToThePath) {
  const PathCase& c = GetParam();
  PathParts parts = path_split(c.path);
  EXPECT_EQ("", parts.drive);
  EXPECT_EQ(c.directory, parts.directory);
  EXPECT_EQ(c.name, parts.name);
  EXPECT_EQ(c.extension, parts.extension);
  EXPECT_EQ(c.path, path_join(parts));
  parts.extension = ".G00";
  EXPECT_EQ(c.directory + c.name + ".G00", path_join(parts));
}

// A dot in the directory must not start an extension, the last of two dots does, and a leading dot
// does not.
INSTANTIATE_TEST_SUITE_P(Paths, PathParts_,
                         testing::Values(PathCase{"family.ged", "", "family", ".ged"},
                                         PathCase{"dir/sub/family.ged", "dir/sub/", "family", ".ged"},
                                         PathCase{"/abs/noext", "/abs/", "noext", ""},
                                         PathCase{"a.b/c.tar.ged", "a.b/", "c.tar", ".ged"},
                                         PathCase{".hidden", "", ".hidden", ""}));

}  // namespace
