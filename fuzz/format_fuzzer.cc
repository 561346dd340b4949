// QMBASE::Format: conversions built from the input (flags, width and
// precision given or taken from '*', length modifiers, the Windows ones
// included, known and unknown conversions), each formatted with an argument
// of the type it takes; the rest of the input is the text of "%s".
#include <cwchar>

#include "FuzzSupport.h"
#include "QmBase/Format.h"
#include "QmBase/QmString.h"

namespace {

const char* const kLengths[] = {"", "hh", "h", "l", "ll", "L", "j", "z", "t", "q", "I64", "I32", "I", "w"};
const char kConversions[] = "diuoxXeEfgaApsScCn%y";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  // Inputs under six bytes are skipped: bytes 0 to 4 build the conversion, and the text starts at
  // byte 5.
  std::string spec = "%";
  // Bits 0 to 4 of data[0] add the flags in the order "-+ #0"; for example, 0x05 adds "-" and then
  // " ".
  for (int bit = 0; bit < 5; ++bit)
    if (data[0] & (1 << bit)) spec += "-+ #0"[bit];
  // Width and precision each come from data[1] and data[2] modulo 3: 0 gives none, 1 gives a
  // literal number and 2 gives '*'. For example, data[1] = 7 gives width "7", and data[2] = 10
  // gives ".3".
  const bool starWidth = data[1] % 3 == 2, starPrecision = data[2] % 3 == 2;
  if (data[1] % 3 == 1) spec += std::to_string(data[1]);
  if (starWidth) spec += "*";
  if (data[2] % 3 == 1) spec += "." + std::to_string(data[2] / 3);
  if (starPrecision) spec += ".*";
  // kLengths has 14 entries, so data[3] = 20 picks index 6, "j".
  const char* length = kLengths[data[3] % (sizeof(kLengths) / sizeof(kLengths[0]))];
  spec += length;
  // sizeof counts the closing NUL, so the choice is among the 20 letters; 'y' stands for an
  // unknown conversion.
  char conv = kConversions[data[4] % (sizeof(kConversions) - 1)];
  spec += conv;
  // The brackets make '[' the first character of every output, which the check in run relies on.
  std::wstring format = L"[" + std::wstring(spec.begin(), spec.end()) + L"]";
  std::string text = fuzz::Bytes(data + 5, size - 5);
  std::wstring wideText = QMBASE::a2w(text.c_str(), 65001);
  // Star arguments are signed bytes times 37, so they can be negative: 0xFF gives -37.
  int width = static_cast<int8_t>(data[1]) * 37, precision = static_cast<int8_t>(data[2]) * 37;

  const std::string len = length;
  // Chooses between a char string and a wide string as the "%s" or "%S" argument, by the
  // conversion and its length modifier.
  const bool narrowText = (conv == 'S' && len != "l" && len != "w") || (conv == 's' && len == "h");
  auto run = [&](auto value) {
    std::wstring out;
    if (starWidth && starPrecision)
      QMBASE::Format(out, format.c_str(), width, precision, value);
    else if (starWidth)
      QMBASE::Format(out, format.c_str(), width, value);
    else if (starPrecision)
      QMBASE::Format(out, format.c_str(), precision, value);
    else
      QMBASE::Format(out, format.c_str(), value);
    FUZZ_CHECK(!out.empty() && out[0] == L'[');
  };
  long long number = 0;
  // Up to 8 bytes from data[5] form the number, most significant first; bytes 01 02 give 258.
  // These are the same bytes as the text.
  for (size_t i = 0; i < 8 && 5 + i < size; ++i) number = (number << 8) | data[5 + i];
  switch (conv) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      if (len == "ll" || len == "q" || len == "I64" || len == "j")
        run(number);
      else if (len == "l" || len == "w" || len == "z" || len == "t" || len == "I")
        run(static_cast<long>(number));
      else
        run(static_cast<int>(number));
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'a':
    case 'A':
      // Dividing by 7 gives the floating conversions a fractional part.
      if (len == "L")
        run(static_cast<long double>(number) / 7);
      else
        run(static_cast<double>(number) / 7);
      break;
    case 'p':
      run(static_cast<const void*>(data));
      break;
    case 's':
    case 'S':
      if (narrowText)
        run(text.c_str());
      else
        run(wideText.c_str());
      break;
    case 'c':
    case 'C':
      // The mask keeps the character value non-negative.
      run(static_cast<int>(number & 0x7FFFFFFF));
      break;
    case 'n': {
      int count = 0;
      run(&count);
      break;
    }
    default:  // "%%" and an unknown conversion take no value
      run(0);
      break;
  }
  return 0;
}
