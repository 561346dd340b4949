/*
 * Tests CmdLineParams and its free helpers: parsing a command line, the client command line
 * rebuilt from it, the game ids it collects, and the get, set and remove rules for keys. A table
 * of command lines checks the parse through BuildClientCmdLine and GetGameIds. Further cases cover
 * the piece parser for the source text, the run-mode scan and the last OEM id read from the
 * registry file under XDG_DATA_HOME.
 */
#include "CmdLineParams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "shlobj.h"

namespace {

// The client command line for these words: a space, each word in quotes.
std::wstring Quoted(const std::vector<std::wstring>& words) {
  // Builds the expected client line, e.g. {a, b c} gives ` "a" "b c"`.
  std::wstring line;
  for (const auto& w : words) line += L" \"" + w + L"\"";
  return line;
}

struct ParseCase {
  const char* what;
  const wchar_t* cmdLine;
  std::vector<std::wstring> clientWords;
  std::vector<std::wstring> gameIds;
};

// The cases show these rules. -scmd is found in any case and at any place, and its next three
// words are always the game id, the source and the SDK start, even when they look like keys. The
// client line starts with those four, then any -gameid entries, then -uid (empty if absent), then
// the remaining options in key order with -oemid (default 1101) among them. -from, -sdkstart,
// valueless and empty-valued options are dropped, and a repeated key keeps its first value except
// -gameid, which keeps every entry.
TEST(CmdLineParams, ParseAndBuildClientCmdLine) {
  const ParseCase cases[] = {
      {"worked example",
       L"C:\\Launcher.exe -scmd 5012 web%20home 1 -uid 42 -OemId 7 -gameid 5013 -from other "
       L"-lang \"zh cn\" -skin \"\"",
       {L"-scmd", L"5012", L"web home", L"1", L"-gameid", L"5013", L"-uid", L"42", L"-lang",
        L"zh cn", L"-oemid", L"7"},
       {L"5012", L"5013"}},
      {"no -scmd", L"prog a b c d",
       {L"-scmd", L"default", L"", L"", L"-uid", L"", L"-oemid", L"1101"}, {}},
      {"-scmd last", L"prog x -scmd",
       {L"-scmd", L"default", L"", L"", L"-uid", L"", L"-oemid", L"1101"}, {}},
      {"-scmd in any case after other words", L"prog junk -ScMd 7 f s -uid 1",
       {L"-scmd", L"7", L"f", L"s", L"-uid", L"1", L"-oemid", L"1101"}, {L"7"}},
      {"-scmd as the first word", L"-SCMD 9 f s",
       {L"-scmd", L"9", L"f", L"s", L"-uid", L"", L"-oemid", L"1101"}, {L"9"}},
      {"one positional value", L"prog -scmd 9",
       {L"-scmd", L"9", L"", L"", L"-uid", L"", L"-oemid", L"1101"}, {L"9"}},
      {"two positional values", L"prog -scmd 9 f",
       {L"-scmd", L"9", L"f", L"", L"-uid", L"", L"-oemid", L"1101"}, {L"9"}},
      {"the third word is positional even when it looks like a key", L"prog -scmd 9 f -uid 4",
       {L"-scmd", L"9", L"f", L"-uid", L"-uid", L"", L"-oemid", L"1101"}, {L"9"}},
      {"repeated options", L"prog -scmd 1 f s -lang a -LANG b -gameid 2 -gameid 2 -gameid 1 -x",
       {L"-scmd", L"1", L"f", L"s", L"-gameid", L"2", L"-gameid", L"2", L"-gameid", L"1",
        L"-uid", L"", L"-lang", L"a", L"-oemid", L"1101"},
       {L"1", L"2", L"2", L"1"}},
      {"positional -from and -sdkstart win", L"prog -scmd 1 f s -from g -sdkstart t",
       {L"-scmd", L"1", L"f", L"s", L"-uid", L"", L"-oemid", L"1101"}, {L"1"}},
      {"empty positional game id", L"prog -scmd \"\" f s -gameid 3",
       {L"-scmd", L"", L"f", L"s", L"-gameid", L"3", L"-uid", L"", L"-oemid", L"1101"},
       {L"", L"3"}},
      {"empty -oemid gets the default", L"prog -scmd 1 f s -oemid \"\"",
       {L"-scmd", L"1", L"f", L"s", L"-uid", L"", L"-oemid", L"1101"}, {L"1"}},
      {"-from decoding", L"prog -scmd 1 web%20home+x%2 s",
       {L"-scmd", L"1", L"web home+x%2", L"s", L"-uid", L"", L"-oemid", L"1101"}, {L"1"}},
      {"-from as UTF-8", L"prog -scmd 1 %E6%B8%B8%00x s",
       {L"-scmd", L"1", L"游", L"s", L"-uid", L"", L"-oemid", L"1101"}, {L"1"}},
      {"-cookie rewriting", L"prog -scmd 1 f s -cookie a:1&b:2 -cookie2 a:1",
       {L"-scmd", L"1", L"f", L"s", L"-uid", L"", L"-cookie", L"a=1;b=2", L"-cookie2", L"a:1",
        L"-oemid", L"1101"},
       {L"1"}},
      {"quotes are escaped in every word", L"prog -scmd g\\\"1 f s -uid u\\\"2 -opt a\\\"b",
       {L"-scmd", L"g\\\"1", L"f", L"s", L"-uid", L"u\\\"2", L"-oemid", L"1101", L"-opt",
        L"a\\\"b"},
       {L"g\"1"}},
      {"backslashes before a quote are doubled", L"prog -scmd \"g\\\\\" f\\ s -uid \"u\\\\\\\"x\"",
       {L"-scmd", L"g\\\\", L"f\\\\", L"s", L"-uid", L"u\\\\\\\"x", L"-oemid", L"1101"},
       {L"g\\"}},
      {"-msg is passed on like any option", L"prog -scmd 1 f s -msg \"hello there\"",
       {L"-scmd", L"1", L"f", L"s", L"-uid", L"", L"-msg", L"hello there", L"-oemid", L"1101"},
       {L"1"}},
  };
  // A fresh CmdLineParams per case, so no stored key carries over into the next case.
  for (const auto& c : cases) {
    CmdLineParams params;
    params.Parse(c.cmdLine);
    EXPECT_EQ(params.BuildClientCmdLine(), Quoted(c.clientWords)) << c.what;
    EXPECT_EQ(params.GetGameIds(), c.gameIds) << c.what;
  }
}

// Keys are stored lower-cased, so GetParam misses "-OemId" while HasParam matches any case;
// -gameid holds the first positional id, and -skin is stored with its empty value.
TEST(CmdLineParams, WorkedExampleStore) {
  CmdLineParams params;
  EXPECT_TRUE(params.Parse(
      L"L.exe -scmd 5012 web%20home 1 -uid 42 -OemId 7 -gameid 5013 -from other -skin \"\""));
  EXPECT_EQ(params.GetParam(L"-from"), L"web home");
  EXPECT_EQ(params.GetParam(L"-gameid"), L"5012");
  EXPECT_EQ(params.GetParam(L"-oemid"), L"7");
  EXPECT_EQ(params.GetParam(L"-OemId"), L"");  // GetParam does not lower-case
  EXPECT_TRUE(params.HasParam(L"-OEMID"));
  EXPECT_TRUE(params.HasParam(L"-skin"));
  EXPECT_EQ(params.GetParam(L"-skin"), L"");
}

// Parse(nullptr) stores nothing; Parse("prog") returns false yet fills the defaults, so
// HasAnyParam turns true while HasParam(-gameid) stays false because no id was given.
TEST(CmdLineParams, DefaultsAndOtherOperations) {
  CmdLineParams params;
  EXPECT_FALSE(params.HasAnyParam());
  EXPECT_FALSE(params.Parse(nullptr));
  EXPECT_FALSE(params.HasAnyParam());
  EXPECT_FALSE(params.Parse(L"prog"));
  EXPECT_EQ(params.GetParam(L"-gameid"), L"default");
  EXPECT_FALSE(params.HasParam(L"-gameid"));  // no game id was given
  EXPECT_EQ(params.GetParam(L"-oemid"), L"1101");
  EXPECT_TRUE(params.HasAnyParam());

  // Setting -gameid adds a game id but leaves the stored -gameid value alone; any other key simply
  // takes the last value set.
  EXPECT_TRUE(params.SetParam(L"-GameId", L"77"));
  EXPECT_EQ(params.GetParam(L"-gameid"), L"default");  // an existing value stays
  EXPECT_EQ(params.GetGameIds(), std::vector<std::wstring>{L"77"});
  EXPECT_TRUE(params.SetParam(L"-Lang", L"x"));
  EXPECT_TRUE(params.SetParam(L"-lang", L"y"));
  EXPECT_EQ(params.GetParam(L"-lang"), L"y");

  // Removing -gameid in any case also empties the game ids; a second removal, or an absent key,
  // returns false.
  EXPECT_TRUE(params.RemoveParam(L"-GAMEID"));
  EXPECT_TRUE(params.GetGameIds().empty());
  EXPECT_FALSE(params.RemoveParam(L"-gameid"));
  EXPECT_FALSE(params.RemoveParam(L"-absent"));
  EXPECT_TRUE(params.ClearParams());
  EXPECT_FALSE(params.HasAnyParam());

  CmdLineParams withUid;
  // An empty -uid value still counts as given.
  EXPECT_TRUE(withUid.Parse(L"p -scmd 1 f s -UID \"\""));
  EXPECT_TRUE(withUid.HasParam(L"-uid"));
}

// The text is split into &-separated key=value pieces; from and ref are each cut at their first
// bar into head and tail, an empty head gets the default shown, and extra is percent-decoded as
// UTF-8. A piece without "=" is taken whole as both from and ref, overwriting earlier ones.
TEST(CmdLineParams, ParseFromStringPieces) {
  struct Case {
    const wchar_t* text;
    std::wstring fromHead, fromTail, refHead, refTail, traceId, extra;
  } cases[] = {
      {L"from=a|b&ref=c|d&traceid=t&extra=%E6%B8%B8%20x", L"a", L"b", L"c", L"d", L"t",
       L"游 x"},
      {L"plain|tail", L"plain", L"tail", L"plain", L"tail", L"", L""},
      {L"", L"from_duvuzozav", L"", L"from_duvuzozav", L"", L"", L""},
      {L"from=a/b&ref=c", L"a/b", L"", L"c", L"", L"", L""},
      {L"ref=r|1&from=|t", L"from_duvuzozav", L"t", L"r", L"1", L"", L""},
      {L"from=a&x=y|z", L"x=y", L"z", L"x=y", L"z", L"", L""},  // later pieces overwrite
  };
  for (const auto& c : cases) {
    std::wstring fh, ft, rh, rt, tid, ex;
    ParseFromString(c.text, &fh, &ft, &rh, &rt, &tid, &ex);
    EXPECT_EQ(fh, c.fromHead) << c.text;
    EXPECT_EQ(ft, c.fromTail) << c.text;
    EXPECT_EQ(rh, c.refHead) << c.text;
    EXPECT_EQ(rt, c.refTail) << c.text;
    EXPECT_EQ(tid, c.traceId) << c.text;
    EXPECT_EQ(ex, c.extra) << c.text;
  }
  std::wstring rh, rt;
  // The two-output form returns only the from head and tail.
  ParseFromString(L"from=a|b", &rh, &rt);
  EXPECT_EQ(rh, L"a");
  EXPECT_EQ(rt, L"b");
  std::wstring head, tail;
  // Only the first bar splits, so the tail keeps "b|c".
  SplitAtBar(L"a|b|c", &head, &tail);
  EXPECT_EQ(head, L"a");
  EXPECT_EQ(tail, L"b|c");
}

// Switches match in any case; -Admin gives 3 even after -reg, and the text is left alone once a
// switch is found. With no switch the mode is 2 and the text becomes the last value.
TEST(CmdLineParams, ScanRunMode) {
  struct Case {
    std::vector<const wchar_t*> values;
    int mode;
    std::wstring text;
  } cases[] = {
      {{L"-REG"}, 0, L"unchanged"},
      {{L"x", L"-unreg"}, 1, L"unchanged"},
      {{L"-reg", L"-Admin", L"y"}, 3, L"unchanged"},
      {{L"a", L"b"}, 2, L"b"},
  };
  for (const auto& c : cases) {
    int mode = -1;
    std::wstring text = L"unchanged";
    ScanRunMode(c.values.data(), int(c.values.size()), &mode, &text);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(text, c.text);
  }
}

// ReadLastOemId gives "0" while the file or the szLastOemId key under that section is missing, and
// the key's value once it is there.
TEST(CmdLineParams, ReadLastOemIdFromTheRegistryFile) {
  TempDir dir;
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(ReadLastOemId(), L"0");
  std::wstring folder(dir.path().begin(), dir.path().end());
  SHCreateDirectory(nullptr, (folder + L"/OrvaneGame").c_str());
  std::ofstream(dir / "OrvaneGame/registry.ini")
      << "[Software\\Kestra\\DuvuzOzav5]\nOther=1\n";
  EXPECT_EQ(ReadLastOemId(), L"0");
  std::ofstream(dir / "OrvaneGame/registry.ini")
      << "[Software\\Kestra\\DuvuzOzav5]\nszLastOemId=3307\n";
  EXPECT_EQ(ReadLastOemId(), L"3307");
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
