#include "platform/byte_stream.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "tests/support/scratch.h"

namespace {

TEST(ByteStream, ReadsPushesBackAndKnowsItsPosition) {
  BytesStream in("abc");
  ByteStream* s = in.get();
  EXPECT_EQ('a', stream_getc(s));
  EXPECT_EQ(1, stream_tell(s));
  EXPECT_EQ('b', stream_getc(s));
  EXPECT_EQ('b', stream_ungetc(s, 'b'));
  EXPECT_EQ(1, stream_tell(s));
  EXPECT_EQ('b', stream_getc(s));
  EXPECT_EQ('c', stream_getc(s));
  EXPECT_EQ(kStreamEof, stream_getc(s));
  EXPECT_TRUE(stream_eof(s));
  EXPECT_FALSE(stream_error(s));
  EXPECT_EQ(0, stream_seek(s, 0));
  EXPECT_FALSE(stream_eof(s));
  EXPECT_EQ('a', stream_getc(s));
}

// Only the byte just read goes back; anything else is refused and the bytes stay as they are.
TEST(ByteStream, OnlyTheByteJustReadIsPushedBack) {
  BytesStream in("abc");
  ByteStream* s = in.get();
  EXPECT_EQ(kStreamEof, stream_ungetc(s, 'a'));  // nothing read yet
  EXPECT_EQ('a', stream_getc(s));
  EXPECT_EQ(kStreamEof, stream_ungetc(s, 'Z'));
  EXPECT_EQ(1, stream_tell(s));
  EXPECT_EQ('a', stream_ungetc(s, 'a'));
  EXPECT_EQ(kStreamEof, stream_ungetc(s, 'a'));  // a second one, at the start
  EXPECT_EQ(kStreamEof, stream_ungetc(s, kStreamEof));
  EXPECT_EQ(0, stream_tell(s));
  EXPECT_EQ(0, stream_seek(s, 0));
  EXPECT_EQ('a', stream_getc(s));
  EXPECT_EQ('b', stream_getc(s));
  EXPECT_EQ('c', stream_getc(s));
  EXPECT_EQ(kStreamEof, stream_getc(s));
  EXPECT_EQ('c', stream_ungetc(s, 'c'));  // the last byte, after the end was met
  EXPECT_FALSE(stream_eof(s));
  EXPECT_EQ('c', stream_getc(s));
}

// Each file stream pushes back into its own kept blocks, across a block's start, and a refused
// push-back of one stream changes nothing that another reads.
TEST(ByteStream, FileStreamsPushBackOnlyWhatTheyRead) {
  ScratchDir dir("pushback");
  std::string bytes;
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>('a' + i % 26);
  dir.write("f", bytes);
  ByteStream* one = stream_open("f", "rb");
  ByteStream* two = stream_open("f", "rb");
  ASSERT_NE(nullptr, one);
  ASSERT_NE(nullptr, two);
  EXPECT_EQ(kStreamEof, stream_ungetc(one, 'Z'));  // no block read yet
  EXPECT_EQ(kStreamEof, stream_ungetc(two, 'Y'));
  EXPECT_EQ('a', stream_getc(two));
  EXPECT_EQ('a', stream_getc(one));
  for (int64_t pos : {32768, 65536, 0}) {
    ASSERT_EQ(0, stream_seek(one, pos));
    const int c = stream_getc(one);
    ASSERT_EQ(bytes[static_cast<size_t>(pos)], c) << pos;
    EXPECT_EQ(kStreamEof, stream_ungetc(one, c + 1)) << pos;
    EXPECT_EQ(c, stream_ungetc(one, c)) << pos;
    EXPECT_EQ(pos, stream_tell(one));
    EXPECT_EQ(c, stream_getc(one)) << pos;
  }
  EXPECT_EQ('b', stream_getc(two));
  ASSERT_EQ(0, stream_seek(two, 0));
  EXPECT_EQ('a', stream_getc(two));
  EXPECT_EQ(0, stream_close(one));
  EXPECT_EQ(0, stream_close(two));
}

TEST(ByteStream, AFileReadsTheSameAcrossRefillsAndSeeks) {
  ScratchDir dir("stream");
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>('a' + i % 26);
  dir.write("big", bytes);
  ByteStream* s = stream_open("big", "rb");
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(300000, stream_length(s));
  std::string back;
  for (int c; (c = stream_getc(s)) != kStreamEof;) back += static_cast<char>(c);
  EXPECT_EQ(bytes, back);
  for (int64_t pos : {299999, 5, 70000, 69999, 200001}) {
    ASSERT_EQ(0, stream_seek(s, pos));
    EXPECT_EQ(pos, stream_tell(s));
    EXPECT_EQ(bytes[static_cast<size_t>(pos)], stream_getc(s)) << pos;
  }
  EXPECT_EQ(0, stream_close(s));
}

// Files read one after the other are one run of bytes: positions count on across each seam,
// an empty file is passed over, a block may hold the end of one file and the start of the
// next, and a seek or a push-back goes back across a seam.
TEST(ByteStream, SeveralFilesReadAsOneRunOfBytes) {
  ScratchDir dir("files");
  const std::vector<std::pair<const char*, size_t>> files = {
      {"a", 40000}, {"empty", 0}, {"one", 1}, {"b", 70000}, {"c", 5}};
  std::string bytes;
  std::vector<const char*> paths;
  std::vector<int64_t> starts;
  for (const auto& [name, size] : files) {
    std::string part;
    for (size_t i = 0; i < size; ++i) part += static_cast<char>('a' + (bytes.size() + i) % 251);
    dir.write(name, part);
    paths.push_back(name);
    starts.push_back(static_cast<int64_t>(bytes.size()));
    bytes += part;
  }
  ByteStream* s = stream_open_files(paths.data(), static_cast<int>(paths.size()));
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), stream_length(s));
  std::string back;
  for (int c; (c = stream_getc(s)) != kStreamEof;) back += static_cast<char>(c);
  EXPECT_EQ(bytes, back);
  EXPECT_TRUE(stream_eof(s));
  auto byte = [&bytes](int64_t pos) { return static_cast<unsigned char>(bytes[static_cast<size_t>(pos)]); };
  for (int64_t pos : {110005, 40000, 39999, 40001, 0, 65536, 110000, 32767}) {
    ASSERT_EQ(0, stream_seek(s, pos));
    EXPECT_EQ(byte(pos), stream_getc(s)) << pos;
  }
  ASSERT_EQ(0, stream_seek(s, 39999));  // the last byte of a, then the one byte of "one"
  EXPECT_EQ(byte(39999), stream_getc(s));
  EXPECT_EQ(byte(40000), stream_getc(s));
  EXPECT_EQ(byte(40000), stream_ungetc(s, byte(40000)));
  EXPECT_EQ(40000, stream_tell(s));
  EXPECT_EQ(byte(40000), stream_getc(s));
  // Each position is counted in the file that holds it; an empty file holds none.
  const std::vector<std::pair<int64_t, std::pair<int, int64_t>>> places = {
      {0, {0, 0}},         {39999, {0, 39999}}, {40000, {2, 0}},     {40001, {3, 0}},
      {110000, {3, 69999}}, {110001, {4, 0}},   {110005, {4, 4}},    {200000, {4, 89999}}};
  for (const auto& [pos, place] : places) {
    int64_t offset = -1;
    EXPECT_EQ(place.first, stream_file_at(s, pos, &offset)) << pos;
    EXPECT_EQ(place.second, offset) << pos;
  }
  EXPECT_EQ(0, stream_close(s));
}

// One file missing (or a directory) fails the whole opening and leaves no file open.
TEST(ByteStream, SeveralFilesOpenAllOrNone) {
  ScratchDir dir("somefiles");
  dir.write("a", "0 HEAD\n");
  dir.write("b", "0 TRLR\n");
  auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  const auto before = open_descriptors();
  for (std::vector<const char*> paths : {std::vector<const char*>{"a", "b", "missing"},
                                         std::vector<const char*>{"a", ".", "b"},
                                         std::vector<const char*>{"a", "/dev/zero"},
                                         std::vector<const char*>{"missing", "a"}}) {
    EXPECT_EQ(nullptr, stream_open_files(paths.data(), static_cast<int>(paths.size())));
  }
  EXPECT_EQ(nullptr, stream_open_files(nullptr, 1));
  const char* none[] = {"a"};
  EXPECT_EQ(nullptr, stream_open_files(none, 0));
  for (int blocks : {kStreamFewestBlocks - 1, kStreamBlocks + 1}) {
    EXPECT_EQ(nullptr, stream_open_files(none, 1, blocks)) << blocks;
  }
  EXPECT_EQ(before, open_descriptors());

  const char* one[] = {"a"};
  ByteStream* s = stream_open_files(one, 1);
  ASSERT_NE(nullptr, s);
  int64_t offset = -1;
  EXPECT_EQ(0, stream_file_at(s, 3, &offset));
  EXPECT_EQ(3, offset);
  EXPECT_EQ(0, stream_close(s));
}

// A file cut short after the stream opened it is found, in a stream over one file or several.
TEST(ByteStream, AFileShorterThanWhenItWasOpenedIsFound) {
  ScratchDir dir("shrunk");
  dir.write("a", "0 HEAD\n0 @I1@ INDI\n");
  dir.write("b", "0 @I2@ INDI\n0 TRLR\n");
  const char* both[] = {"a", "b"};
  struct Case { std::vector<const char*> paths; const char* cut; int file; };
  for (const Case& c : {Case{{"a"}, "a", 0}, Case{{"a", "b"}, "a", 0}, Case{{"a", "b"}, "b", 1}}) {
    dir.write("a", "0 HEAD\n0 @I1@ INDI\n");
    dir.write("b", "0 @I2@ INDI\n0 TRLR\n");
    ByteStream* s = stream_open_files(c.paths.data(), static_cast<int>(c.paths.size()));
    ASSERT_NE(nullptr, s);
    int64_t length = -1;
    EXPECT_EQ(-1, stream_file_shrunk(s, &length));
    ASSERT_EQ(0, ::truncate(c.cut, 5));
    EXPECT_EQ(c.file, stream_file_shrunk(s, &length)) << c.cut << " of " << c.paths.size();
    EXPECT_EQ(5, length);
    EXPECT_EQ(0, stream_close(s));
  }
  ByteStream* grown = stream_open_files(both, 2);
  ASSERT_NE(nullptr, grown);
  dir.write("a", "0 HEAD\n0 @I1@ INDI\n1 NAME A /B/\n");  // longer is no cut
  int64_t length = -1;
  EXPECT_EQ(-1, stream_file_shrunk(grown, &length));
  EXPECT_EQ(0, stream_close(grown));
  ByteStream* bytes = stream_open_bytes("ab", 2);
  EXPECT_EQ(-1, stream_file_shrunk(bytes, &length));
  stream_close(bytes);
}

// A file of more blocks than a stream keeps: blocks read long ago are given up for new ones and
// read again when wanted, each byte where it belongs (every block's bytes differ from its
// neighbours'), going forward, backward and to and fro across the whole file. The same for the
// streams that keep fewer blocks. Each takes three allocations: the stream, its table and the
// blocks' bytes in one piece.
TEST(ByteStream, AFileLargerThanTheKeptBlocksIsReadAgainWhereItWasEvicted) {
  ScratchDir dir("evict");
  constexpr int64_t kBlock = 32 * 1024;
  constexpr int64_t kLength = 45 * kBlock + 777;  // more than the 32 blocks kept, and a part
  std::string bytes(static_cast<size_t>(kLength), '\0');
  for (int64_t i = 0; i < kLength; ++i) {
    bytes[static_cast<size_t>(i)] = static_cast<char>((i * 7 + i / kBlock * 13) % 251);
  }
  dir.write("big", bytes);
  const char* big[] = {"big"};
  struct Open { const char* name; int allocations; ByteStream* (*open)(const char* const*); };
  for (const Open& o :
       {Open{"stream_open", 3, [](const char* const* p) { return stream_open(p[0], "rb"); }},
        Open{"stream_open_once", 3, [](const char* const* p) { return stream_open_once(p[0]); }},
        Open{"two blocks", 3, [](const char* const* p) { return stream_open_files(p, 1, 2); }}}) {
    SCOPED_TRACE(o.name);
    platform_fail_none();
    ByteStream* s = o.open(big);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(o.allocations, platform_op_count(PlatformOp::Alloc));
    std::vector<int64_t> places;
    for (int64_t b = 0; b <= kLength / kBlock; ++b) places.push_back(b * kBlock + b % 5);
    for (int64_t b = kLength / kBlock; b >= 0; --b) places.push_back(b * kBlock + kBlock - 1 - b);
    for (int64_t b = 0; b < 40; ++b) places.push_back((b % 2 == 0 ? b : 44 - b) * kBlock + 100);
    places.push_back(kLength - 1);
    for (int round = 0; round < 2; ++round) {
      for (int64_t pos : places) {
        if (pos >= kLength) continue;
        ASSERT_EQ(0, stream_seek(s, pos));
        // A few bytes from there, across the block's end where it is near.
        for (int64_t at = pos; at < pos + 3 && at < kLength; ++at) {
          ASSERT_EQ(static_cast<unsigned char>(bytes[static_cast<size_t>(at)]), stream_getc(s))
              << "round " << round << " at " << at;
        }
      }
    }
    ASSERT_EQ(0, stream_seek(s, 0));
    std::string back;
    for (int c; (c = stream_getc(s)) != kStreamEof;) back += static_cast<char>(c);
    EXPECT_TRUE(back == bytes);
    EXPECT_FALSE(stream_error(s));
    EXPECT_EQ(0, stream_close(s));
  }
}

TEST(ByteStream, WritesFormattedTextAndFlushesAtClose) {
  ScratchDir dir("write");
  ByteStream* s = stream_open("out", "wb");
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(7, stream_printf(s, "%-*.*s|\r\n", 4, 4, "Control#"));
  std::string longText(2000, 'x');
  EXPECT_EQ(2000, stream_printf(s, "%s", longText.c_str()));
  EXPECT_EQ(0, stream_close(s));
  EXPECT_EQ("Cont|\r\n" + longText, dir.read("out"));
}

TEST(ByteStream, OpeningFailsForMissingFilesDirectoriesAndUnknownModes) {
  ScratchDir dir("open");
  EXPECT_EQ(nullptr, stream_open("missing", "rb"));
  EXPECT_EQ(ENOENT, platform_last_error());
  EXPECT_EQ(nullptr, stream_open(".", "rb"));
  EXPECT_EQ(EISDIR, platform_last_error());
  // Read twice, a FIFO or a device would give its bytes once or never end; a FIFO without a
  // writer is refused at once, not waited for.
  ASSERT_EQ(0, ::mkfifo("fifo", 0600));
  for (const char* path : {"fifo", "/dev/zero"}) {
    EXPECT_EQ(nullptr, stream_open(path, "rb")) << path;
    EXPECT_EQ(EINVAL, platform_last_error()) << path;
  }
  dir.write("f", "x");
  EXPECT_EQ(nullptr, stream_open("f", "r+"));
  EXPECT_EQ(nullptr, stream_open("no/such/dir/out", "wb"));
  EXPECT_EQ(ENOENT, platform_last_error());
  platform_fail_nth(PlatformOp::Open, 1);
  EXPECT_EQ(nullptr, stream_open("f", "rb"));
  EXPECT_EQ(EIO, platform_last_error());
  platform_fail_none();
}

TEST(ByteStream, AnInjectedReadFaultSetsTheErrorIndicatorOnce) {
  BytesStream in("ab");
  platform_fail_nth(PlatformOp::ReadByte, 2);
  EXPECT_EQ('a', stream_getc(in.get()));
  EXPECT_EQ(kStreamEof, stream_getc(in.get()));
  EXPECT_TRUE(stream_error(in.get()));
  EXPECT_EQ('b', stream_getc(in.get()));
  platform_fail_none();
}

// Passing over plain bytes counts each as a read and stops before the one that is to fail,
// which stream_getc then fails; with the fast paths off nothing is passed over.
TEST(ByteStream, PassingOverPlainBytesCountsThemAndStopsBeforeAFault) {
  for (bool fast : {true, false}) {
    ScopedFastPaths paths(fast);
    BytesStream in("abcdefgh\n");
    platform_fail_none();
    platform_fail_nth(PlatformOp::ReadByte, 4);
    EXPECT_EQ('a', stream_getc(in.get()));
    stream_skip_plain(in.get());
    EXPECT_EQ(fast ? 3 : 1, stream_tell(in.get())) << fast;
    EXPECT_EQ(fast ? 3 : 1, platform_op_count(PlatformOp::ReadByte)) << fast;
    if (fast) {
      EXPECT_EQ(kStreamEof, stream_getc(in.get()));
      EXPECT_TRUE(stream_error(in.get()));
    }
    stream_skip_plain(in.get());
    EXPECT_EQ(fast ? 8 : 1, stream_tell(in.get())) << fast;
    platform_fail_none();
  }
}

TEST(PlatformFault, CallsPassingCountDownToTheOneThatFails) {
  platform_fail_none();
  EXPECT_EQ(INT_MAX, platform_calls_passing(PlatformOp::ReadByte));
  platform_fail_nth(PlatformOp::ReadByte, 5);
  EXPECT_EQ(4, platform_calls_passing(PlatformOp::ReadByte));
  platform_count_calls(PlatformOp::ReadByte, 4);
  EXPECT_EQ(0, platform_calls_passing(PlatformOp::ReadByte));
  EXPECT_TRUE(platform_fault(PlatformOp::ReadByte));
  EXPECT_EQ(INT_MAX, platform_calls_passing(PlatformOp::ReadByte));  // once, and gone
  platform_fail_nth(PlatformOp::ReadByte, 2, true);
  EXPECT_FALSE(platform_fault(PlatformOp::ReadByte));
  EXPECT_TRUE(platform_fault(PlatformOp::ReadByte));
  EXPECT_EQ(0, platform_calls_passing(PlatformOp::ReadByte));  // for good
  EXPECT_EQ(7, platform_op_count(PlatformOp::ReadByte));
  platform_fail_none();
  EXPECT_TRUE(platform_fast_paths());
}

// The first failed write stands: the bytes that reached the file are counted, nothing is
// written after it (not even by the flush of the close), and its reason is kept.
TEST(ByteStreamWrite, AFailureStandsAndNothingIsWrittenAfterIt) {
  ScratchDir dir("wfault");
  ByteStream* s = stream_open("out", "wb");
  ASSERT_NE(nullptr, s);
  ASSERT_EQ(100u, stream_write(s, std::string(100, 'a').data(), 100));
  ASSERT_EQ(0, stream_flush(s));
  ASSERT_EQ(50u, stream_write(s, std::string(50, 'b').data(), 50));
  platform_fail_nth(PlatformOp::Write, 1);
  EXPECT_EQ(kStreamEof, stream_flush(s));
  EXPECT_TRUE(stream_error(s));
  EXPECT_EQ(EIO, stream_error_number(s));
  EXPECT_EQ(100, stream_tell(s));
  const int writes = platform_op_count(PlatformOp::Write);
  EXPECT_EQ(0u, stream_write(s, "c", 1));
  EXPECT_EQ(kStreamEof, stream_flush(s));
  EXPECT_EQ(kStreamEof, stream_close(s));
  EXPECT_EQ(writes, platform_op_count(PlatformOp::Write));
  EXPECT_EQ(EIO, platform_last_error());
  EXPECT_EQ(std::string(100, 'a'), dir.read("out"));
  platform_fail_none();
}

// A write cut short by the file-size limit (its signal ignored, so the write fails with EFBIG)
// counts the bytes that did reach the file, and the owner cuts the file back.
TEST(ByteStreamWrite, APartWrittenBufferCountsWhatReachedTheFile) {
  ScratchDir dir("wpart");
  ChildRun run = run_in_child([] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {66000, 66000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
    ByteStream* s = stream_open("out", "wb");
    if (s == nullptr) return 2;
    const std::string bytes(70000, 'x');
    if (stream_write(s, bytes.data(), bytes.size()) != bytes.size()) return 3;
    if (stream_flush(s) != kStreamEof || stream_error_number(s) != EFBIG) return 4;
    if (stream_tell(s) != 66000) return 5;
    if (stream_cut(s, 65536) != 0) return 6;
    return stream_close(s) == kStreamEof ? 0 : 7;
  });
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(std::string(65536, 'x'), dir.read("out"));
}

TEST(ByteStreamWrite, AFullDeviceIsSeenWithItsReason) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  ByteStream* s = stream_open("/dev/full", "wb");
  ASSERT_NE(nullptr, s);
  const std::string bytes(70000, 'x');
  EXPECT_EQ(65536u, stream_write(s, bytes.data(), bytes.size()));
  EXPECT_TRUE(stream_error(s));
  EXPECT_EQ(ENOSPC, stream_error_number(s));
  EXPECT_EQ(-1, stream_cut(s, 0));  // a device has no length to cut
  EXPECT_EQ(kStreamEof, stream_close(s));
  EXPECT_EQ(ENOSPC, platform_last_error());
}

// Every piece a stream holds comes from platform_alloc: each one failing in turn makes the open
// give none after telling the hook, and leaves nothing behind.
int g_memoryHooks = 0;
void count_memory_hook() { ++g_memoryHooks; }

TEST(ByteStream, EachAllocationOfAnOpenCanFailAndTellsTheHook) {
  ScratchDir dir("nomemory");
  dir.write("f", "0 HEAD\n");
  stream_set_memory_hook(count_memory_hook);
  struct Open { const char* mode; bool bytes; };
  for (Open o : {Open{"rb", false}, Open{"wb", false}, Open{"rb", true}}) {
    platform_fail_none();
    ByteStream* clean = o.bytes ? stream_open_bytes("ab", 2) : stream_open("f", o.mode);
    ASSERT_NE(nullptr, clean);
    stream_close(clean);
    const int allocations = platform_op_count(PlatformOp::Alloc);
    ASSERT_GE(allocations, 2) << o.mode;
    for (int n = 1; n <= allocations; ++n) {
      platform_fail_none();
      platform_fail_nth(PlatformOp::Alloc, n);
      g_memoryHooks = 0;
      ByteStream* s = o.bytes ? stream_open_bytes("ab", 2) : stream_open("f", o.mode);
      EXPECT_EQ(nullptr, s) << o.mode << " " << n;
      EXPECT_EQ(1, g_memoryHooks) << o.mode << " " << n;
      if (s != nullptr) stream_close(s);
    }
  }
  platform_fail_none();
  stream_set_memory_hook(nullptr);
}

// A write stream that cannot be had neither creates its file nor empties the one there.
TEST(ByteStreamWrite, AStreamThatCannotBeMadeLeavesItsFileAlone) {
  ScratchDir dir("nowrite");
  dir.write("f", "0 HEAD\n");
  for (int n = 1;; ++n) {
    platform_fail_none();
    platform_fail_nth(PlatformOp::Alloc, n);
    ByteStream* there = stream_open("f", "wb");
    ByteStream* fresh = stream_open("g", "wb");
    platform_fail_none();
    if (there != nullptr && fresh != nullptr) {
      ASSERT_GE(n, 2);  // the allocations of each open have been failed in turn
      stream_close(there);
      stream_close(fresh);
      break;
    }
    if (there == nullptr) {
      EXPECT_EQ("0 HEAD\n", dir.read("f")) << n;
    }
    if (fresh == nullptr) {
      EXPECT_FALSE(dir.exists("g")) << n;
    }
    stream_close(there);
    stream_close(fresh);
    std::remove("g");
  }
}

// The end of a run of plain bytes: the first byte at most CR, whatever stands around it, at
// every place of runs longer and shorter than the steps the search takes.
TEST(ByteStream, FindsTheFirstByteAtMostCarriageReturn) {
  const unsigned char plain[] = {'\r' + 1, ' ', 'A', 0x7F, 0x80, 0x8D, 0xFF};
  const unsigned char stops[] = {0, '\t', '\n', '\r', 0x01};
  for (size_t length = 0; length <= 56; ++length) {
    std::vector<unsigned char> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = plain[i % std::size(plain)];
    const unsigned char* begin = bytes.data();
    EXPECT_EQ(begin + length, bytes_find_at_most_cr(begin, begin + length)) << length;
    for (size_t at = 0; at < length; ++at) {
      for (unsigned char stop : stops) {
        std::vector<unsigned char> with = bytes;
        with[at] = stop;
        if (at + 1 < length) with[length - 1] = '\n';  // a later stop does not count
        const unsigned char* b = with.data();
        ASSERT_EQ(b + at, bytes_find_at_most_cr(b, b + length)) << length << " " << at;
      }
    }
  }
}

// The line ends of a buffer, asked from places that move forward by steps shorter and longer
// than a block, in buffers of lines of every length and of none, with the bytes around CR and
// LF (NUL, TAB, 0x0A + 0x80) that are not line ends.
TEST(ByteStream, FindsEachLineEndFromPlacesThatMoveForward) {
  const unsigned char others[] = {0, '\t', 0x8A, 0x8D, 'A', 0x0B, 0x0C};
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    const size_t length = random() % 300;
    const unsigned spread = 1 + random() % 90;  // one byte in `spread` is a line end
    std::vector<unsigned char> bytes(length);
    for (unsigned char& b : bytes) {
      const unsigned r = random();
      b = r % spread == 0 ? (r & 64 ? '\n' : '\r') : others[r / 7 % std::size(others)];
    }
    const unsigned char* begin = bytes.data();
    const unsigned char* end = begin + length;
    LineEnds ends(begin, end);
    for (size_t at = 0; at <= length; at += 1 + random() % 100) {
      const unsigned char* q = begin + at;
      const unsigned char* expected = q;
      while (expected < end && *expected != '\n' && *expected != '\r') ++expected;
      ASSERT_EQ(expected, ends.first_from(q)) << round << " " << at;
    }
  }
}

}  // namespace
