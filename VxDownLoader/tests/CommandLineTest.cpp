// The downloader's command-line integers.
#include <gtest/gtest.h>

#include <cstdint>

#include "ApplicationMain.h"

namespace {

// The cases expect leading spaces to be skipped, an optional sign to be read and digits to stop at
// the first other character, with 0 when none lead. Out-of-range values clamp to INT32_MAX or
// INT32_MIN instead of wrapping.
TEST(CommandLine, IntegersSaturateAtTheLimitsOfTheirType) {
  struct Case {
    const wchar_t* text;
    int32_t value;
  } cases[] = {
      {L"5000", 5000},
      {L"  -42ms", -42},
      {L"+7", 7},
      {L"", 0},
      {L"x1", 0},
      {L"2147483647", INT32_MAX},
      {L"2147483648", INT32_MAX},
      {L"9999999999", INT32_MAX},  // wrapped to 1410065407 when cut to 32 bits
      {L"4294968296", INT32_MAX},  // wrapped to 1000
      {L"99999999999999999999999", INT32_MAX},
      {L"-2147483648", INT32_MIN},
      {L"-2147483649", INT32_MIN},
      {L"-99999999999999999999999", INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, ReadCmdLineInt(c.text)) << c.text;
}

}  // namespace
