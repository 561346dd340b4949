/*
 * Tests JSObject parsing and writing. A JSON object carried as a string inside another object must
 * survive two round trips, and every jsonParse overload accepts only a whole top-level object.
 * Reading absent members creates nothing, and the typed readers return null or zero when the
 * stored type differs.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "QmBase/JSObject.h"

namespace {

TEST(JSObject, EnvelopeWithQuotedInnerTextRoundTrips) {
  JSObject inner(0);
  inner[L"id"] = L"res \"quoted\" \\ \u8d44\u6e90";
  inner[L"status"] = 2;
  // 5000000000 needs more than 32 bits, which the final toInt check relies on.
  inner[L"total"] = static_cast<int64_t>(5000000000LL);
  std::wstring innerText;
  inner.jsonWrite(innerText);

  JSObject outer(0);
  outer[L"message_id"] = 131073;
  outer[L"content"] = innerText;
  std::wstring text;
  outer.jsonWrite(text);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), L'}');  // nothing after the closing brace

  JSObject parsedOuter(0);
  ASSERT_TRUE(parsedOuter.jsonParse(text.c_str()));
  EXPECT_EQ(parsedOuter[L"message_id"].toInt(), 131073);
  ASSERT_TRUE(parsedOuter[L"content"].isString());
  const wchar_t* content = parsedOuter[L"content"].toStringW();  // outlives the handle
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(std::wstring(content), innerText);

  JSObject parsedInner(0);
  ASSERT_TRUE(parsedInner.jsonParse(content));
  EXPECT_STREQ(parsedInner[L"id"].toStringW(), L"res \"quoted\" \\ \u8d44\u6e90");
  EXPECT_EQ(parsedInner[L"status"].toInt(), 2);
  EXPECT_EQ(parsedInner[L"total"].toInt(), 0);  // does not fit 32 bits
}

TEST(JSObject, ParseRefusesWhatIsNotAnObject) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"{\"message_id\":65537,\"content\":\"{}\"}", true},
      {"  {\"a\":1}\n", true},
      {std::string("{\"a\":1}\0trailing bytes", 22), true},  // read up to the first NUL
      {"", false},
      {"   ", false},
      {"[1,2]", false},
      {"\"text\"", false},
      {"null", false},
      {"{", false},
      {"{\"a\":1} extra", false},
      {"{'a':1}", false},
      {"not json", false},
      // Nesting past the reader's depth limit is refused, not thrown.
      {"{\"a\":" + std::string(1001, '[') + std::string(1001, ']') + "}", false},
      {std::string(100000, '['), false},
      {std::string(100000, '{'), false},
      {"{\"a\":" + std::string(500, '[') + std::string(500, ']') + "}", true},
  };
  for (const Case& c : cases) {
    JSObject o(0);
    // The range overload and the NUL-terminated overload must give the same answer for every case.
    EXPECT_EQ(o.jsonParse(c.text.data(), c.text.data() + c.text.size()), c.ok) << c.text;
    JSObject n(0);
    EXPECT_EQ(n.jsonParse(c.text.c_str()), c.ok) << c.text;
  }
  JSObject o(0);
  // A null pointer is refused rather than read.
  EXPECT_FALSE(o.jsonParse(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(o.jsonParse(L""));
  // Deep unclosed nesting in wide text is refused just as it is in narrow text.
  EXPECT_FALSE(o.jsonParse(std::wstring(100000, L'[').c_str()));
  ASSERT_TRUE(o.jsonParse(L"{\"id\":\"\u8d44\"}"));
  EXPECT_FALSE(o.jsonParse("[]"));  // a failed parse keeps the document
  EXPECT_STREQ(o[L"id"].toStringW(), L"\u8d44");
}

TEST(JSObject, ReadingDoesNotMakeMembersAndTypesAreChecked) {
  JSObject o(0);
  ASSERT_TRUE(o.jsonParse("{\"n\":5,\"s\":\"7\",\"obj\":{\"k\":\"v\"},\"d\":2.5}"));
  // An absent member yields a handle that reads as null, zero and invalid, and it stays that way
  // when indexed further.
  EXPECT_EQ(o[L"missing"].toStringW(), nullptr);
  EXPECT_EQ(o[L"missing"][L"deeper"].toInt(), 0);
  EXPECT_FALSE(o[L"missing"].isValid());
  EXPECT_EQ(o[L"n"].toStringW(), nullptr);  // a number is not text
  EXPECT_FALSE(o[L"n"].isString());
  EXPECT_EQ(o[L"s"].toInt(), 0);            // text is not a number
  EXPECT_EQ(o[L"d"].toInt(), 0);
  EXPECT_EQ(o[L"n"].toInt(), 5);
  EXPECT_STREQ(o[L"obj"][L"k"].toStringW(), L"v");
  EXPECT_EQ(o[L"obj"].toStringW(), nullptr);

  std::wstring text;
  o.jsonWrite(text);
  // The reads of missing members above left no trace in the written text.
  EXPECT_EQ(text.find(L"missing"), std::wstring::npos);

  JSObject w(0);
  w[L"a"][L"b"] = 1;
  w[L"n"] = 3;
  w[L"n"][L"x"] = 4;  // n holds a number: nothing changes
  w[L"t"] = static_cast<const wchar_t*>(nullptr);
  // The earlier text is reused here. The parse below succeeds only if jsonWrite replaces it,
  // because an object followed by more text is refused.
  w.jsonWrite(text);
  JSObject back(0);
  ASSERT_TRUE(back.jsonParse(text.c_str()));
  EXPECT_EQ(back[L"a"][L"b"].toInt(), 1);
  EXPECT_EQ(back[L"n"].toInt(), 3);
  // A null wide string is stored as an empty string, not as null.
  EXPECT_STREQ(back[L"t"].toStringW(), L"");
}

}  // namespace
