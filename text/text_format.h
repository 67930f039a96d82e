// Fills the templates of the texts file. It knows the few conversions those
// texts use: "%s" for the path, and "%d", "%03d", "%08lX" and "%04hX" for
// numbers, which are unsigned here (a block number keeps rising past 32767).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

void append_formatted(std::string& out, const char* text_template,
                      std::string_view path,
                      std::initializer_list<uint32_t> numbers);
