/*
 * Decodes standard Base64 text into raw bytes, skipping spaces, tabs and line breaks. It returns
 * an empty string on any character outside the alphabet, on data after an '=', or when the final
 * group holds a single character.
 */
#include "QmBase/Base64.h"

namespace QMBASE {

namespace {

int Sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string Base64Decode(const std::string& text) {
  std::string out;
  // Each 4 characters give at most 3 bytes; the extra 3 covers a trailing partial group.
  out.reserve(text.size() / 4 * 3 + 3);
  unsigned int acc = 0;
  int bits = 0;
  int groupChars = 0;  // characters of the current 4-character group
  bool padded = false;
  for (unsigned char c : text) {
    if (IsSpace(c)) continue;
    if (c == '=') {
      padded = true;
      continue;
    }
    int v = Sextet(c);
    if (v < 0 || padded) return std::string();
    acc = (acc << 6) | static_cast<unsigned int>(v);
    bits += 6;
    groupChars = (groupChars + 1) % 4;
    // Pending bits never exceed 13, so bits shifted out of acc are never needed. For example,
    // "TWE=" yields 18 bits, which give the two bytes "Ma" with 2 bits dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // A group of one character carries 6 bits, which is less than one byte.
  if (groupChars == 1) return std::string();  // 6 bits cannot hold a byte
  return out;
}

// A null pointer is decoded as empty text, so the result is empty.
std::string Base64Decode(const char* text) { return Base64Decode(std::string(text ? text : "")); }

}  // namespace QMBASE
