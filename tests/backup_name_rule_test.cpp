// The names beside the dictionary on the fake platform: every state of
// tests/support/name_states.h as the old backup and as a left-over, judged
// from the facts the fake reports and through the backup stage.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "backup/backup.h"
#include "tests/support/fake_platform.h"
#include "tests/support/name_states.h"
#include "tests/support/test_support.h"

namespace {

using fake::Bytes;
using fake::FakePlatform;
using name_states::Role;
using name_states::Row;
using name_states::State;

const Bytes IN_THE_WAY = {'i', 'n', ' ', 't', 'h', 'e', ' ', 'w', 'a', 'y'};

// Puts `state` at `name` beside dic/A.DIC. False when the fake cannot hold
// it: it has one user only.
bool play(FakePlatform& fs, State state, const std::string& name) {
  switch (state) {
    case State::nothing:
      return true;
    case State::whole_file:
      fs.add_file(name, IN_THE_WAY, 0644);
      return true;
    case State::read_only:
      fs.add_file(name, IN_THE_WAY, 0444);
      return true;
    case State::folder:
      fs.add_directory(name);
      fs.add_file(name + "/KEEP.DAT", IN_THE_WAY);
      return true;
    case State::hard_link:
      fs.add_file("dic/KEEP.DAT", IN_THE_WAY);
      fs.add_hard_link(name, "dic/KEEP.DAT");
      return true;
    case State::link_to_a_file:
      fs.add_file("dic/OTHER.DAT", IN_THE_WAY);
      fs.add_symbolic_link(name, "OTHER.DAT");
      return true;
    case State::dangling_link:
      fs.add_symbolic_link(name, "nowhere");
      return true;
    case State::the_dictionary:
      fs.add_hard_link(name, "dic/A.DIC");
      return true;
    case State::another_users_file:
      return false;
  }
  return false;
}

// Every name, with its kind, mode and bytes, and, `with_links`, which
// names share a file.
std::map<std::string, std::string> snapshot(const FakePlatform& fs,
                                            bool with_links = true) {
  std::map<std::string, std::string> entries;
  std::map<const fake::Node*, std::string> first_names;
  for (const std::string& path : fs.paths()) {
    const fake::Node& node = fs.node(path);
    const auto first = first_names.emplace(&node, path).first->second;
    entries[path] = std::to_string(static_cast<int>(node.kind)) + " mode " +
                    std::to_string(node.mode) + " " +
                    std::string(node.bytes.begin(), node.bytes.end());
    if (with_links) entries[path] += " file of " + first;
  }
  return entries;
}

TEST(BackupNameRule, OnTheFakePlatform) {
  SampleDictionary sample;
  const Bytes original = make_sample_dictionary(sample);
  const TargetPath path{"dic/A.DIC", "DIC/A.DIC"};
  for (const Row& row : name_states::ROWS) {
    for (Role role : {Role::old_backup, Role::left_over}) {
      SCOPED_TRACE(std::string(row.name) + " " + name_states::role_name(role));
      const std::string name =
          role == Role::old_backup ? "dic/A.BAK" : "dic/A.KW$";
      FakePlatform fs;
      fs.add_file("dic/A.DIC", original, 0644);
      if (!play(fs, row.state, name)) {
        name_states::say_not_playable(row, role, "the fake has one user");
        continue;
      }
      const auto before = snapshot(fs);
      auto others_before = snapshot(fs, false);
      others_before.erase("dic/A.BAK");
      others_before.erase("dic/A.KW$");

      // The facts the fake reports, and the one decision made from them.
      platform::FileHandle dictionary = platform::NO_FILE;
      ASSERT_EQ(fs.open_file("dic/A.DIC", platform::OpenMode::read,
                             &dictionary),
                0);
      platform::FileFacts held;
      platform::FileFacts facts;
      ASSERT_EQ(fs.look_at_file(dictionary, &held), 0);
      ASSERT_EQ(fs.look_at_name(name.c_str(), &facts), 0);
      ASSERT_EQ(fs.close_file(dictionary), 0);
      EXPECT_EQ(name_states::wrong_decision(row, role, facts, held.identity),
                "");

      // The backup stage over the same names.
      const Outcome outcome =
          on_dictionary(fs, path.typed, [&](platform::FileHandle file) {
            return back_up_dictionary(fs, path, file);
          });
      if (name_states::backup_made(row, role)) {
        EXPECT_TRUE(outcome.passed());
        EXPECT_EQ(fs.bytes_of("dic/A.BAK"), original);
        EXPECT_FALSE(fs.exists("dic/A.KW$"));
        // Nothing else changed: the other name of a file replaced keeps it.
        auto others = snapshot(fs, false);
        others.erase("dic/A.BAK");
        EXPECT_EQ(others, others_before);
      } else {
        EXPECT_EQ(outcome.message, Message::backup_failed);
        EXPECT_EQ(snapshot(fs), before);
      }
      EXPECT_EQ(fs.bytes_of("dic/A.DIC"), original);
      EXPECT_EQ(fs.open_handle_count(), 0);
    }
  }
}

// The old backup is judged again just before the backup is put in place:
// another program that puts something else under the name while the copy
// runs (by a rename, as an editor saves) gets the decision of what it put
// there, and a refused name stays as that program left it.
TEST(BackupNameRule, OnTheFakePlatformOldBackupChangedDuringTheCopy) {
  SampleDictionary sample;
  const Bytes original = make_sample_dictionary(sample);
  const TargetPath path{"dic/A.DIC", "DIC/A.DIC"};
  for (const Row& row : name_states::ROWS) {
    SCOPED_TRACE(row.name);
    FakePlatform fs;
    fs.add_file("dic/A.DIC", original, 0644);
    fs.add_file("dic/A.BAK", Bytes(10, 0x55), 0644);
    // Made under a name of its own, and renamed over the old backup.
    const bool renamed_in = row.state != State::nothing &&
                            row.state != State::folder &&
                            play(fs, row.state, "dic/NEW.TMP");
    if (!renamed_in) {
      std::printf("[ not here ] %s: not put in place by a rename here\n",
                  row.name);
      continue;
    }
    FakePlatform probe(fs);
    ASSERT_TRUE(on_dictionary(probe, path.typed, [&](platform::FileHandle f) {
                  return back_up_dictionary(probe, path, f);
                }).passed());
    const uint64_t recorded = nth_operation(probe, "recorded_backup_file");
    ASSERT_NE(recorded, 0u);
    FakePlatform* changing = &fs;
    fs.before_operation = [&](const FakePlatform& now) {
      if (now.operation_count + 1 == recorded) {
        changing->rename_over("dic/NEW.TMP", "dic/A.BAK");
      }
    };
    const Outcome outcome =
        on_dictionary(fs, path.typed, [&](platform::FileHandle file) {
          return back_up_dictionary(fs, path, file);
        });
    fs.before_operation = nullptr;
    EXPECT_FALSE(fs.exists("dic/NEW.TMP"));
    EXPECT_FALSE(fs.exists("dic/A.KW$"));
    if (name_states::backup_made(row, Role::old_backup)) {
      EXPECT_TRUE(outcome.passed());
      EXPECT_EQ(fs.bytes_of("dic/A.BAK"), original);
      if (row.state == State::hard_link) {
        EXPECT_EQ(fs.bytes_of("dic/KEEP.DAT"), IN_THE_WAY);
      }
    } else {
      EXPECT_EQ(outcome.message, Message::backup_failed);
      EXPECT_EQ(fs.node("dic/A.BAK").kind,
                row.state == State::link_to_a_file ||
                        row.state == State::dangling_link
                    ? fake::NodeKind::symbolic_link
                    : fake::NodeKind::regular);
      if (row.state == State::the_dictionary) {
        EXPECT_EQ(&fs.node("dic/A.BAK"), &fs.node("dic/A.DIC"));
      } else {
        EXPECT_NE(fs.bytes_of("dic/A.BAK"), original);
      }
    }
    EXPECT_EQ(fs.bytes_of("dic/A.DIC"), original);
    EXPECT_EQ(fs.open_handle_count(), 0);
  }
}

}  // namespace
