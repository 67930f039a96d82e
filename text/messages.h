// Writes the message of an outcome, as every stage that ends a run with one
// needs to.
#pragma once

#include <cstddef>

#include "platform/platform.h"
#include "text/outcome.h"
#include "text/target_path.h"

// The longest message: the longest text of the outcome table, with the
// longest path in it.
constexpr size_t MESSAGE_CAPACITY = TARGET_PATH_CAPACITY + 256;

// Writes the message of an outcome to standard error, in one piece, with
// the path as every message shows it.
void write_message(platform::Platform& platform, const Outcome& outcome,
                   const TargetPath& path);

// Writes a text that is no outcome (a warning) to standard error, in one
// piece, with `shown_path`, in `encoding` as messages show paths, for its
// "%s".
void write_warning(platform::Platform& platform, const char* text_template,
                   const char* shown_path, platform::PathEncoding encoding);
