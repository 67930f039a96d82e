// The arguments of an MS-DOS program, split from the command tail that DOS
// keeps in the program segment prefix: a length byte, then the text typed
// after the program's name, ended by a carriage return.
#pragma once

#include <cstddef>

namespace platform {

// The most bytes a command tail holds after its length byte.
constexpr size_t COMMAND_TAIL_CAPACITY = 127;

// Every argument takes at least one byte and one blank of the tail.
constexpr size_t MOST_ARGUMENTS = (COMMAND_TAIL_CAPACITY + 1) / 2;

struct CommandLine {
  // The arguments, each ended by a NUL: they never take more room than
  // the tail that held them, plus the last one's NUL.
  char text[COMMAND_TAIL_CAPACITY + 1];
  // The program's name, the arguments, then a null pointer.
  char* argv[MOST_ARGUMENTS + 2];
  int argc;
};

// Splits `tail` (the length byte first) into `line`: blanks and tabs
// separate the arguments; double quotes group blanks into one argument and
// are dropped themselves. 0, or -1 when a quote is left open.
int split_command_tail(const unsigned char* tail, const char* program_name,
                       CommandLine* line);

}  // namespace platform
