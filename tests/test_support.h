// Helpers the tests share.
#pragma once

#include <string>
#include <vector>

#include "tests/fake_platform.h"
#include "tools/sample_dictionary.h"

// The Shift_JIS (code page 932) bytes of a UTF-8 text, so that expected
// output is written as it reads.
std::string sjis(const std::string& utf8);

std::string as_string(const std::vector<unsigned char>& bytes);

// The usage text as the program must print it, built from the readings.
std::string expected_usage_utf8();
