#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/library_test.h"
#include "xrefindex/gedhash.h"

namespace {

class Volumes : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    dir_ = std::make_unique<ScratchDir>("volumes");
  }
  void TearDown() override {
    gedhash_destroy(&index_);
    dir_.reset();
    LibraryTest::TearDown();
  }
  // Everything the stream over the scanned volumes reads; "(none)" when it could not be opened.
  std::string read_volumes() {
    ByteStream* s = gedhash_open_volumes(&index_);
    if (s == nullptr) return "(none)";
    std::string bytes;
    for (int c; (c = stream_getc(s)) != kStreamEof;) bytes += static_cast<char>(c);
    stream_close(s);
    return bytes;
  }
  std::unique_ptr<ScratchDir> dir_;
  XrefIndex index_;
};

// The stream reads the named file and the volumes up to the trailer's, and no further: a volume
// past it is not part of the input.
TEST_F(Volumes, TheStreamReadsTheVolumesTheScanWentThrough) {
  dir_->write("family.ged", "0 HEAD\n0 @I1@ IN");
  dir_->write("family.G00", "DI\n1 NAME A /B/\n");
  dir_->write("family.G01", "0 TRLR\n");
  dir_->write("family.G02", "0 @I9@ INDI\n");
  ASSERT_EQ(&index_, gedhash_build(&index_, "family.ged", nullptr, 201, 20000));
  EXPECT_EQ(1, index_.trailerVolume);
  EXPECT_EQ("0 HEAD\n0 @I1@ INDI\n1 NAME A /B/\n0 TRLR\n", read_volumes());
  EXPECT_TRUE(reported().empty());

  gedhash_destroy(&index_);
  ASSERT_EQ(&index_, gedhash_build(&index_, "family.G01", nullptr, 201, 20000));
  EXPECT_EQ(-1, index_.trailerVolume);  // a trailer in the first file: that file alone
  EXPECT_EQ("0 TRLR\n", read_volumes());
}

TEST_F(Volumes, AVolumeGoneSinceTheScanIsReportedAs410) {
  dir_->write("family.ged", "0 HEAD\n");
  dir_->write("family.G00", "0 TRLR\n");
  ASSERT_EQ(&index_, gedhash_build(&index_, "family.ged", nullptr, 201, 20000));
  std::filesystem::remove("family.G00");
  EXPECT_EQ("(none)", read_volumes());
  EXPECT_EQ((std::vector<int>{410}), reported());
}

}  // namespace
