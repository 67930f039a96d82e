// What may stand under a name beside the dictionary when a run comes to
// make its backup there (NAME.BAK, the old backup; NAME.KW$, what a run
// that was cut off left), and what the backup stage decides for each.
//
// One table for every system: the fake platform, the made-up DOS under
// DosPlatform, PosixPlatform in a temporary folder and WindowsPlatform
// under Wine each play every row they can and say which they cannot, so
// that the facts each reports and the one decision made from them are the
// same everywhere, and the made-up systems stay true to the real ones.
#pragma once

#include <cstdio>
#include <string>

#include "backup/backup.h"

namespace name_states {

enum class State {
  nothing,
  whole_file,          // a regular file anyone may write
  read_only,           // a regular file nobody may write
  folder,              // a folder, with a file in it
  hard_link,           // a second name of another file
  link_to_a_file,      // a symbolic link to a file beside it
  dangling_link,       // a symbolic link to nothing
  the_dictionary,      // the dictionary itself under that name
  another_users_file,  // a file of another user, in a folder anyone may write
};

// Where the state is played.
enum class Role { old_backup, left_over };

struct Row {
  State state;
  const char* name;
  NameVerdict as_old_backup;
  NameVerdict as_left_over;
};

inline constexpr Row ROWS[] = {
    {State::nothing, "Nothing", NameVerdict::free, NameVerdict::free},
    {State::whole_file, "WholeFile", NameVerdict::may_go, NameVerdict::may_go},
    {State::read_only, "ReadOnly", NameVerdict::refused, NameVerdict::refused},
    {State::folder, "Folder", NameVerdict::refused, NameVerdict::refused},
    // An old backup with a second name is replaced; the other name keeps
    // its file. A left-over with one is some program's file, not a run's.
    {State::hard_link, "HardLink", NameVerdict::may_go, NameVerdict::refused},
    {State::link_to_a_file, "LinkToAFile", NameVerdict::refused,
     NameVerdict::refused},
    {State::dangling_link, "DanglingLink", NameVerdict::refused,
     NameVerdict::refused},
    {State::the_dictionary, "TheDictionary", NameVerdict::refused,
     NameVerdict::refused},
    {State::another_users_file, "AnotherUsersFile", NameVerdict::refused,
     NameVerdict::refused},
};

inline NameVerdict expected(const Row& row, Role role) {
  return role == Role::old_backup ? row.as_old_backup : row.as_left_over;
}

inline NameVerdict judge(Role role, const platform::FileFacts& facts,
                         const platform::FileIdentity& dictionary) {
  return role == Role::old_backup ? judge_old_backup(facts, dictionary)
                                  : judge_left_over(facts, dictionary);
}

inline const char* role_name(Role role) {
  return role == Role::old_backup ? "as the old backup" : "as a left-over";
}

inline const char* verdict_name(NameVerdict verdict) {
  switch (verdict) {
    case NameVerdict::free:
      return "free";
    case NameVerdict::may_go:
      return "may go";
    case NameVerdict::refused:
      return "refused";
  }
  return "?";
}

// "" when the facts a system reports of the name get the row's decision
// in `role`, otherwise what they got.
inline std::string wrong_decision(const Row& row, Role role,
                                  const platform::FileFacts& facts,
                                  const platform::FileIdentity& dictionary) {
  const NameVerdict got = judge(role, facts, dictionary);
  const NameVerdict wanted = expected(row, role);
  if (got == wanted) return "";
  return std::string(row.name) + " " + role_name(role) + ": judged " +
         verdict_name(got) + ", not " + verdict_name(wanted);
}

// Says that this system cannot hold the row, and why.
inline void say_not_playable(const Row& row, Role role, const char* why) {
  std::printf("[ not here ] %s %s: %s\n", row.name, role_name(role), why);
}

// Whether the backup is made over the name: it is, unless the name is
// refused, which leaves it and the dictionary exactly as they were.
inline bool backup_made(const Row& row, Role role) {
  return expected(row, role) != NameVerdict::refused;
}

}  // namespace name_states
