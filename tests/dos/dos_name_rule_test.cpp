// The names beside the dictionary on the DOS platform over the made-up DOS:
// every state of tests/support/name_states.h as the old backup and as a
// left-over, judged from the facts DosPlatform reports and through the
// backup stage over it. DOS has no links of any kind and one user.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "backup/backup.h"
#include "platform/dos/dos_platform.h"
#include "tests/dos/fake_dos.h"
#include "tests/support/name_states.h"

namespace {

using fake_dos::dos;
using name_states::Role;
using name_states::Row;
using name_states::State;
namespace dos_calls = platform::dos;

void add(const std::string& path, const std::string& bytes,
         uint16_t attributes = 0) {
  dos().entries[fake_dos::canonical(path)] =
      fake_dos::Entry{bytes, attributes, 0, 0};
}

// Puts `state` at `name` beside C:\DIC\ATOK8YOU.DIC. False, with the
// reason in `why`, when DOS cannot hold it.
bool play(State state, const std::string& name, const char** why) {
  switch (state) {
    case State::nothing:
      return true;
    case State::whole_file:
      add(name, "in the way");
      return true;
    case State::read_only:
      add(name, "in the way", dos_calls::READ_ONLY);
      return true;
    case State::folder:
      add(name, "", dos_calls::DIRECTORY);
      add(name + "\\KEEP.DAT", "in the way");
      return true;
    case State::the_dictionary:
      // A drive made with SUBST or JOIN leads the name to the dictionary.
      dos().other_names[fake_dos::canonical(name)] =
          fake_dos::canonical("C:\\DIC\\ATOK8YOU.DIC");
      return true;
    case State::hard_link:
    case State::link_to_a_file:
    case State::dangling_link:
      *why = "DOS has no links";
      return false;
    case State::another_users_file:
      *why = "DOS has one user";
      return false;
  }
  return false;
}

// Each entry's bytes and attributes.
std::map<std::string, std::string> snapshot() {
  std::map<std::string, std::string> entries;
  for (const auto& [name, entry] : dos().entries) {
    entries[name] = entry.bytes + " attributes " +
                    std::to_string(entry.attributes) + " stamp " +
                    std::to_string(entry.date) + " " +
                    std::to_string(entry.time);
  }
  return entries;
}

TEST(BackupNameRule, OnTheMadeUpDos) {
  const std::string backup = fake_dos::canonical("C:\\DIC\\ATOK8YOU.BAK");
  const std::string partial = fake_dos::canonical("C:\\DIC\\ATOK8YOU.KW$");
  for (const Row& row : name_states::ROWS) {
    for (Role role : {Role::old_backup, Role::left_over}) {
      SCOPED_TRACE(std::string(row.name) + " " + name_states::role_name(role));
      dos() = fake_dos::Dos{};
      add("C:\\DIC", "", dos_calls::DIRECTORY);
      add("C:\\DIC\\ATOK8YOU.DIC", "dictionary");
      const std::string& name = role == Role::old_backup ? backup : partial;
      const char* why = "";
      if (!play(row.state, name, &why)) {
        name_states::say_not_playable(row, role, why);
        continue;
      }
      const auto before = snapshot();
      platform::DosPlatform platform;
      const TargetPath path{"C:\\DIC\\ATOK8YOU.DIC", "C:\\DIC\\ATOK8YOU.DIC"};
      platform::FileHandle dictionary = platform::NO_FILE;
      ASSERT_EQ(platform.open_locked_file(path.typed, &dictionary), 0);

      // The facts DOS reports, and the one decision made from them.
      platform::FileFacts held;
      platform::FileFacts facts;
      ASSERT_EQ(platform.look_at_file(dictionary, &held), 0);
      ASSERT_EQ(platform.look_at_name(name.c_str(), &facts), 0);
      EXPECT_EQ(name_states::wrong_decision(row, role, facts, held.identity),
                "");

      // The backup stage over the same names.
      const Outcome outcome = back_up_dictionary(platform, path, dictionary);
      EXPECT_EQ(platform.close_file(dictionary), 0);
      if (name_states::backup_made(row, role)) {
        EXPECT_TRUE(outcome.passed());
        ASSERT_EQ(dos().entries.count(backup), 1u);
        EXPECT_EQ(dos().entries.at(backup).bytes, "dictionary");
        auto others = snapshot();
        auto others_before = before;
        EXPECT_EQ(others.count(partial), 0u);
        for (const std::string& made : {backup, partial}) {
          others.erase(made);
          others_before.erase(made);
        }
        EXPECT_EQ(others, others_before);
      } else {
        EXPECT_EQ(outcome.message, Message::backup_failed);
        EXPECT_EQ(snapshot(), before);
      }
      EXPECT_EQ(dos().entries.at(fake_dos::canonical("C:\\DIC\\ATOK8YOU.DIC"))
                    .bytes,
                "dictionary");
      EXPECT_EQ(dos().handles.size(), 3u);  // the standard ones alone
    }
  }
}

}  // namespace
