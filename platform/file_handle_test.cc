#include "platform/file_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/fault.h"
#include "platform/temp_name.h"
#include "tests/support/library_test.h"

namespace {

TEST(FileHandle, ReadsWritesSeeksAndResizesWithZeroFill) {
  ScratchDir dir("fh");
  int h = file_open_rw("idx");
  ASSERT_GT(h, 0);
  EXPECT_EQ(5, file_write(h, "hello", 5));
  EXPECT_EQ(0, file_resize(h, 20));
  EXPECT_EQ(20, file_length(h));
  EXPECT_EQ(3, file_seek(h, 3));
  char buf[32] = {};
  EXPECT_EQ(17, file_read(h, buf, sizeof buf));
  EXPECT_EQ('l', buf[0]);
  EXPECT_EQ('o', buf[1]);
  EXPECT_EQ(0, buf[2]);
  EXPECT_EQ(0, file_read(h, buf, 4));  // at the end
  EXPECT_EQ(0, file_close(h));
  struct stat st;
  ASSERT_EQ(0, ::stat("idx", &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  EXPECT_EQ(0, file_remove("idx"));
  EXPECT_EQ(-1, file_remove("idx"));
}

TEST(FileHandle, UniqueNamesAreFreshFilesRemovedAtExitUnlessDeleted) {
  ScratchDir dir("tmp");
  ChildRun run = run_in_child([] {
    char a[] = "GDHXXXXXX";
    char b[] = "GDHXXXXXX";
    int ha = file_create_unique(a);
    int hb = file_create_unique(b);
    if (ha == 0 || hb == 0 || std::strcmp(a, b) == 0) return 1;
    if (std::strncmp(a, "GDH", 3) != 0) return 2;
    file_close(hb);
    file_remove(b);
    return 0;  // a is still there and goes at exit
  });
  EXPECT_EQ(0, run.status);
  EXPECT_TRUE(dir.files().empty());
}

TEST(FileHandle, InjectedFaultsFailTheChosenCall) {
  ScratchDir dir("fhf");
  int h = file_open_rw("idx");
  ASSERT_GT(h, 0);
  platform_fail_nth(PlatformOp::FileWrite, 2);
  EXPECT_EQ(1, file_write(h, "a", 1));
  EXPECT_EQ(-1, file_write(h, "b", 1));
  platform_fail_nth(PlatformOp::FileSeek, 1, true);
  EXPECT_EQ(-1, file_seek(h, 0));
  EXPECT_EQ(-1, file_seek(h, 0));
  platform_fail_none();
  EXPECT_EQ(0, file_seek(h, 0));
  file_close(h);
}

}  // namespace
