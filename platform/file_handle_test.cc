#include "platform/file_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fault.h"
#include "platform/temp_name.h"
#include "tests/support/scratch.h"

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

// The bytes of `path` as another descriptor reads them, to show what the file itself holds.
std::string bytes_on_disk(const char* path, int64_t pos, size_t size) {
  std::string out(size, '\0');
  int fd = ::open(path, O_RDONLY);
  ssize_t n = fd < 0 ? -1 : ::pread(fd, out.data(), size, pos);
  if (fd >= 0) ::close(fd);
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

std::string read_at(int h, int64_t pos, size_t size) {
  std::string out(size, '\0');
  if (file_seek(h, pos) != pos) return "seek failed";
  int64_t n = file_read_mapped(h, out.data(), size);
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// Pages written once, then rewritten in place: every byte reads back through the handle and is
// in the file for any other reader, after growing by writes past the end and by resizes, after
// shrinking, and after the handle is closed.
TEST(FileHandle, EveryWriteIsInTheFileWhereverItLands) {
  ScratchDir dir("fhmap");
  int h = file_open_rw("idx");
  ASSERT_GT(h, 0);
  ASSERT_EQ(0, file_resize(h, 3 * 4096 + 100));  // a hole of a few pages
  const std::string a(617, 'a');
  const std::string b(617, 'b');
  const int64_t places[] = {0, 4096 - 300, 2 * 4096 + 7, 3 * 4096 + 100 - 617};
  for (int64_t at : places) {  // first writes into the hole, then over them
    for (const std::string* bytes : {&a, &b}) {
      ASSERT_EQ(at, file_seek(h, at));
      ASSERT_EQ(617, file_write(h, bytes->data(), bytes->size()));
      EXPECT_EQ(at + 617, file_seek(h, at + 617));
    }
    EXPECT_EQ(b, read_at(h, at, 617)) << at;
    EXPECT_EQ(b, bytes_on_disk("idx", at, 617)) << at;
  }
  EXPECT_EQ(std::string(10, '\0'), read_at(h, 4096 + 1000, 10));  // the hole still reads zeros
  EXPECT_EQ(3 * 4096 + 100, file_length(h)) << "first writes inside the file keep its length";

  // Past the end: the file grows, and the new bytes read back at once.
  const int64_t end = file_length(h);
  ASSERT_EQ(end + 5000, file_seek(h, end + 5000));
  ASSERT_EQ(617, file_write(h, a.data(), a.size()));
  EXPECT_EQ(end + 5617, file_length(h));
  EXPECT_EQ(a, read_at(h, end + 5000, 617));
  EXPECT_EQ(std::string(5000, '\0'), read_at(h, end, 5000));
  ASSERT_EQ(end + 5617, file_seek(h, end + 5617));  // at the new end
  ASSERT_EQ(617, file_write(h, b.data(), b.size()));
  EXPECT_EQ(b, read_at(h, end + 5617, 617));

  // A read across the end gives what is there; one at the end gives 0.
  EXPECT_EQ(b.substr(0, 17), read_at(h, end + 5617 + 600, 1000).substr(0, 17));
  EXPECT_EQ("", read_at(h, end + 6234, 10));

  // Shrinking and growing again by resize: the cut bytes come back as zeros.
  ASSERT_EQ(0, file_resize(h, 4096 - 100));
  EXPECT_EQ(std::string(100, 'b'), read_at(h, 4096 - 200, 500));
  ASSERT_EQ(0, file_resize(h, 3 * 4096));
  EXPECT_EQ(std::string(300, '\0'), read_at(h, 4096 - 100, 300));
  ASSERT_EQ(4096, file_seek(h, 4096));
  ASSERT_EQ(617, file_write(h, a.data(), a.size()));

  // Grown far beyond the bytes the handle has seen: the last page is written and read too.
  ASSERT_EQ(0, file_resize(h, 1 << 20));
  for (const std::string* bytes : {&b, &a}) {
    ASSERT_EQ((1 << 20) - 617, file_seek(h, (1 << 20) - 617));
    ASSERT_EQ(617, file_write(h, bytes->data(), bytes->size()));
  }
  EXPECT_EQ(a, read_at(h, (1 << 20) - 617, 617));
  EXPECT_EQ(0, file_close(h));
  EXPECT_EQ(a, bytes_on_disk("idx", (1 << 20) - 617, 617));
  EXPECT_EQ(a, bytes_on_disk("idx", 4096, 617));
  EXPECT_EQ(std::string(100, 'b'), bytes_on_disk("idx", 4096 - 200, 100));
}

// Reads served from the mapping, and writes, count and fail one per call.
TEST(FileHandle, FaultsCountEachReadAndWriteOfMappedPages) {
  ScratchDir dir("fhmapf");
  int h = file_open_rw("idx");
  ASSERT_GT(h, 0);
  for (char c : {'a', 'b', 'c', 'd'}) {
    const std::string page(617, c);
    ASSERT_EQ(617, file_write(h, page.data(), page.size()));
  }
  platform_fail_none();  // zeroes the counts
  char buf[617];
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(i * 617, file_seek(h, i * 617));
    EXPECT_EQ(617, file_read_mapped(h, buf, sizeof buf));
    ASSERT_EQ(i * 617, file_seek(h, i * 617));
    EXPECT_EQ(617, file_write(h, buf, sizeof buf));
  }
  EXPECT_EQ(4, platform_op_count(PlatformOp::FileRead));
  EXPECT_EQ(4, platform_op_count(PlatformOp::FileWrite));
  EXPECT_EQ(8, platform_op_count(PlatformOp::FileSeek));
  platform_fail_nth(PlatformOp::FileWrite, 1);
  platform_fail_nth(PlatformOp::FileRead, 2);
  ASSERT_EQ(0, file_seek(h, 0));
  EXPECT_EQ(-1, file_write(h, "x", 1));
  EXPECT_EQ(1, file_read_mapped(h, buf, 1));
  EXPECT_EQ('a', buf[0]) << "the failed write changed nothing, nor moved the position";
  ASSERT_EQ(617, file_seek(h, 617));
  EXPECT_EQ(-1, file_read_mapped(h, buf, 1));
  EXPECT_EQ(1, file_read_mapped(h, buf, 1));
  EXPECT_EQ('b', buf[0]) << "the failed read did not move the position";
  platform_fail_none();
  file_close(h);
}

// Reading and rewriting a file far larger than the pages a handle may keep mapped: every byte
// is right, and the process's resident set grows by a fraction of the file, by at most about
// the limit a caller set. (The loops allocate nothing, so that only the handle's pages can move
// the figure.)
TEST(FileHandle, MappedPagesHeldStayBoundedAndNothingIsLost) {
  ScratchDir dir("fhrss");
  constexpr int64_t kBytes = 64 << 20;
  constexpr size_t kPage = 617;
  int h = file_open_rw("idx");
  ASSERT_GT(h, 0);
  ASSERT_EQ(0, file_resize(h, kBytes));
  auto stamp = [](char* bytes, int64_t n, int round) {
    std::memset(bytes, 0, kPage);
    std::snprintf(bytes, kPage, "page %lld round %d", static_cast<long long>(n), round);
  };
  auto resident = [] {
    long pages = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f != nullptr && std::fscanf(f, "%*d %ld", &pages) != 1) pages = 0;
    if (f != nullptr) std::fclose(f);
    return static_cast<int64_t>(pages) * ::sysconf(_SC_PAGESIZE);
  };
  char want[kPage];
  char got[kPage];
  const int64_t before = resident();
  const int64_t pages = kBytes / static_cast<int64_t>(kPage);
  constexpr size_t kLimit = 2 << 20;
  for (int round = 0; round < 2; ++round) {  // into the holes, then over the written pages
    for (int64_t n = 0; n < pages; ++n) {
      stamp(want, n, round);
      ASSERT_EQ(n * 617, file_seek(h, n * 617));
      ASSERT_EQ(617, file_write(h, want, kPage));
    }
  }
  for (int64_t n = 0; n < pages; ++n) {
    stamp(want, n, 1);
    ASSERT_EQ(n * 617, file_seek(h, n * 617));
    ASSERT_EQ(617, file_read_mapped(h, got, kPage));
    ASSERT_EQ(0, std::memcmp(want, got, kPage)) << n;
  }
  EXPECT_LT(resident() - before, kBytes / 4);
  // Reads 64 KiB apart, each of which maps pages of its own, with a lower limit set: the pages
  // of files mapped (the handle's, beside the program's own) grow by about that much at most.
  auto mapped = [] {
    long kb = 0;
    std::FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
      if (std::sscanf(line, "RssFile: %ld", &kb) == 1) break;
    }
    if (f != nullptr) std::fclose(f);
    return static_cast<int64_t>(kb) * 1024;
  };
  file_set_mapped_limit(h, kLimit);
  const int64_t start = mapped();
  int64_t most = 0;
  for (int64_t at = 0; at + static_cast<int64_t>(kPage) < kBytes; at += 64 << 10) {
    const int64_t n = at / static_cast<int64_t>(kPage);
    stamp(want, n, 1);
    ASSERT_EQ(n * 617, file_seek(h, n * 617));
    ASSERT_EQ(617, file_read_mapped(h, got, kPage));
    ASSERT_EQ(0, std::memcmp(want, got, kPage)) << n;
    most = std::max(most, mapped() - start);
  }
  EXPECT_LE(most, static_cast<int64_t>(kLimit + (1 << 20)));
  EXPECT_EQ(0, file_close(h));
  stamp(want, pages - 1, 1);
  EXPECT_EQ(std::string(want, kPage), bytes_on_disk("idx", (pages - 1) * 617, kPage));
}

// A sparse file on a full tmpfs: a write into a hole fails with an error, and reads of holes,
// of pages written before and of the pages whose write failed give zeros or the bytes written,
// with no signal (a load from an unallocated page of a mapping would end the process).
TEST(FileHandle, AFullTmpfsFailsWritesAndReadsEveryPageWithoutASignal) {
  ScratchDir dir("fhfull");
  ChildRun run = run_in_child([] {
    if (!enter_small_tmpfs(64 << 10)) return kChildCannot;
    constexpr int64_t kLength = 1 << 20;  // sixteen times the room
    constexpr size_t kPage = 617;
    int h = file_open_rw("idx");
    if (h == 0 || file_resize(h, kLength) != 0) return 1;
    const std::string page(kPage, 'p');
    int64_t written = 0;
    for (; written + int64_t{kPage} <= kLength; written += kPage) {
      if (file_seek(h, written) < 0) return 2;
      if (file_write(h, page.data(), kPage) != int64_t{kPage}) break;
    }
    if (written + int64_t{kPage} > kLength) return 3;  // the tmpfs never filled
    char got[kPage];
    for (int round = 0; round < 2; ++round) {  // plain reads, then mapped ones
      for (int64_t at = 0; at + int64_t{kPage} <= kLength; at += kPage) {
        const int64_t n = file_seek(h, at) < 0 ? -1
                          : round == 0         ? file_read(h, got, kPage)
                                               : file_read_mapped(h, got, kPage);
        if (n != int64_t{kPage}) return 4;
        if (at < written && std::string(got, kPage) != page) return 5;
        if (at > written && std::string(got, kPage) != std::string(kPage, '\0')) return 6;
      }
    }
    return file_close(h) == 0 ? 0 : 7;
  });
  if (run.status == kChildCannot) GTEST_SKIP() << "no tmpfs could be mounted";
  EXPECT_EQ(0, run.status) << run.err;
}

}  // namespace
