// Judges of a finished run on the fake platform, shared by the failure
// sweep and the fuzzer. Each returns "" when all is well, otherwise what
// is wrong, for the failure report.
#pragma once

#include <string>

#include "tests/fake_platform.h"
#include "text/texts.h"

// The outcome-table message that `error_text` is, byte for byte, for a run
// on `typed_path` (with any block number from 1 where the text has one);
// Message::none when it is none of them.
Message reported_message(const std::string& error_text,
                         const std::string& typed_path);

// Standard error holds exactly one outcome-table message, written in one
// piece after everything else, and `status` is that message's status.
// `message` receives the message found.
std::string check_report(const fake::FakePlatform& fs,
                         const std::string& typed_path, int status,
                         Message* message);
