// What a stage hands back to the run sequence.
#pragma once

#include <cstdint>

#include "text/texts.h"

struct Outcome {
  Message message = Message::none;
  uint32_t block_number = 0;  // for the messages that name a block
  // Standard error is one of the run's own files: the message would be
  // written into it, and the status alone tells the failure.
  bool unsaid = false;

  bool passed() const { return message == Message::none; }
};

inline Outcome fail_with(Message message, uint32_t block_number = 0) {
  return Outcome{message, block_number, false};
}
