#pragma once

#include <string>

namespace QMBASE {

// Decodes standard Base64 (A-Z a-z 0-9 + /). White space is skipped and the
// "=" padding may be left out. Any other character, text after the padding,
// or a final group of a single character makes the input invalid: the result
// is then the empty string. The result is never longer than 3/4 of the input.
std::string Base64Decode(const std::string& text);
std::string Base64Decode(const char* text);

}  // namespace QMBASE
