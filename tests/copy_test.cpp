// The backup copy when the system copies between files by itself: the
// backup is whole however far the system gets, and an error of the system's
// copy fails the backup as a failed write does.
#include <gtest/gtest.h>

#include "app/run.h"
#include "tests/support/fake_platform.h"
#include "tests/support/test_support.h"

namespace {

using fake::FakePlatform;

int run(FakePlatform& fs) {
  const char* args[] = {"kanawarp", "atok8you.dic"};
  return run_program(fs, 2, args);
}

SampleDictionary sample_of_3_blocks() {
  SampleDictionary sample;
  sample.minimum_size = 3000;
  return sample;
}

TEST(SystemCopy, BackupIsWholeHoweverFarTheSystemCopies) {
  struct Case {
    const char* name;
    bool copies_inside;
    uint64_t inside_copy_end;
    fake::FailureKind failure;  // of the first copy_file_data, when short
    bool short_first_copy;
  };
  const Case cases[] = {
      {"not supported", false, UINT64_MAX, fake::FailureKind::error, false},
      {"whole file", true, UINT64_MAX, fake::FailureKind::error, false},
      {"stops early", true, 1000, fake::FailureKind::error, false},
      {"short count", true, UINT64_MAX, fake::FailureKind::short_count, true},
  };
  const SampleDictionary sample = sample_of_3_blocks();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fs;
    fs.add_file("atok8you.dic", make_sample_dictionary(sample));
    fs.copies_inside = c.copies_inside;
    fs.inside_copy_end = c.inside_copy_end;
    if (c.short_first_copy) {
      FakePlatform probe = fs;
      run(probe);
      fs.fail_at = nth_operation(probe, "copy_file_data");
      ASSERT_NE(fs.fail_at, 0u);
      fs.failure = c.failure;
    }
    EXPECT_EQ(run(fs), 0);
    EXPECT_EQ(fs.bytes_of("atok8you.BAK"), make_sample_dictionary(sample));
    EXPECT_EQ(fs.crash().at("atok8you.BAK"), make_sample_dictionary(sample));
    EXPECT_EQ(fs.bytes_of("atok8you.dic"), patched_sample_dictionary(sample));
  }
}

TEST(SystemCopy, FailureOfTheSystemsCopyFailsTheBackup) {
  const SampleDictionary sample = sample_of_3_blocks();
  enum class Fault { error, disk_full, ends_early };
  for (Fault fault : {Fault::error, Fault::disk_full, Fault::ends_early}) {
    SCOPED_TRACE(fault == Fault::error       ? "error"
                 : fault == Fault::disk_full ? "disk full"
                                             : "source ends early");
    FakePlatform fs;
    fs.add_file("atok8you.dic", make_sample_dictionary(sample));
    fs.copies_inside = true;
    if (fault == Fault::disk_full) {
      // The drive claims room it does not have.
      fs.report_free_bytes = true;
      fs.reported_free_bytes = fs.used_bytes();
      fs.capacity = fs.used_bytes() + 100;
    } else if (fault == Fault::ends_early) {
      // The system's copy and the reads after it find the end before the
      // length the copy began with.
      fs.reads_end_at = 2000;
    } else {
      FakePlatform probe = fs;
      run(probe);
      fs.fail_at = nth_operation(probe, "copy_file_data");
      ASSERT_NE(fs.fail_at, 0u);
    }
    EXPECT_EQ(run(fs), 1);
    EXPECT_EQ(fs.standard_error,
              sjis("バックアップファイルが作成できません。\n"));
    EXPECT_EQ(fs.standard_output, "");
    EXPECT_EQ(fs.bytes_of("atok8you.dic"), make_sample_dictionary(sample));
    EXPECT_FALSE(fs.exists("atok8you.BAK"));
    EXPECT_FALSE(fs.exists("atok8you.KW$"));
    EXPECT_EQ(fs.open_handle_count(), 0);
  }
}

}  // namespace
