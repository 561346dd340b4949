/*
 * Checks members that QmBase headers define inline: class-name and class-type queries, value
 * holders that accept null, XML message validity, the trace and timing text that DebugHelper
 * writes to stderr, and that a probe library exports those inline members as dynamic symbols. The
 * stderr tests capture output with gtest's internal capture helpers and compare the exact text.
 */
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "QmBase/CSynchronousObject.h"
#include "QmBase/DataReporter.h"
#include "QmBase/DebugHelper.h"
#include "QmBase/EventData.h"
#include "QmBase/ICfgMgr.h"
#include "QmBase/IPluginTool.h"
#include "QmBase/KeyValueItem.h"
#include "QmBase/QmXmlMsg.h"
#include "RuDede/DMXmlDocument.h"
#include "TestFolder.h"

namespace {

TEST(HeaderMembers, ClassInformation) {
  IPluginTool tool;
  ICfgMgr cfg;
  // Queries go through a DMBase reference, so the class name and type must come from the virtual
  // overrides.
  const DM::DMBase& asBase = tool;
  EXPECT_STREQ(asBase.V_GetClassName(), L"IPluginTool");
  EXPECT_EQ(asBase.V_GetClassType(), 999);
  EXPECT_STREQ(IPluginTool::GetBaseClassName(), L"DMBase");
  EXPECT_STREQ(cfg.V_GetClassName(), L"ICfgMgr");
  EXPECT_EQ(cfg.V_GetClassType(), 1000);
  struct Case {
    const wchar_t* name;
    bool tool, cfg;
  } cases[] = {{L"IPluginTool", true, false}, {L"iplugintool", true, false}, {L"ICFGMGR", false, true},
               {L"dmbase", true, true},       {L"IPlugin", false, false},    {nullptr, false, false}};
  for (const Case& c : cases) {
    // IsClass ignores letter case and accepts either the class's own name or the base name. A
    // prefix such as IPlugin does not match, and a null name matches nothing.
    EXPECT_EQ(tool.IsClass(c.name), c.tool) << (c.name ? c.name : L"(null)");
    EXPECT_EQ(cfg.IsClass(c.name), c.cfg) << (c.name ? c.name : L"(null)");
  }
}

TEST(HeaderMembers, ValueHoldersTakeNullAsEmpty) {
  EventData e(L"c", nullptr, L"l", nullptr, L"x2", 7u);
  EXPECT_EQ(e.m_strCategory, L"c");
  EXPECT_EQ(e.m_strAction, L"");
  EXPECT_EQ(e.m_strLabel, L"l");
  EXPECT_EQ(e.m_strExtra2, L"x2");
  EXPECT_EQ(e.m_uValue, 7u);
  EventData none(nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(none.m_strCategory, L"");
  KeyValueItem kv(L"k", nullptr);
  EXPECT_EQ(kv.m_strKey, L"k");
  EXPECT_EQ(kv.m_strValue, L"");

  DataReporter r;
  r.GetProductData()->m_strVersion = L"1.0";
  // Each call returns the same object, so a field set through one pointer is seen through the
  // next.
  EXPECT_EQ(r.GetProductData(), r.GetProductData());
  EXPECT_EQ(r.GetProductData()->m_strVersion, L"1.0");

  CSynchronousObject sync;
  int32_t previous = -5;
  EXPECT_TRUE(sync.Unlock(1, &previous));
  // Unlock reports success and leaves the previous-count output untouched, so the -5 stored
  // beforehand survives.
  EXPECT_EQ(previous, -5);
}

TEST(HeaderMembers, XmlMessageValidity) {
  DM::DMXmlDocument doc;
  std::string text = "<msg/>";
  ASSERT_TRUE(doc.Base().LoadFromBuffer(text.data(), text.size()));
  QmXmlMsg* valid = new QmXmlMsg(doc.Base().Root(L"msg"));
  // Root is asked for a name the document lacks, so this message wraps nothing and must report
  // itself invalid.
  QmXmlMsg* invalid = new QmXmlMsg(doc.Base().Root(L"other"));
  EXPECT_TRUE(valid->IsValid());
  EXPECT_FALSE(invalid->IsValid());
  // Both messages were made with new and are ended through Release.
  valid->Release();
  invalid->Release();
}

TEST(HeaderMembers, PerfLogTracesEnterAndExitWithCost) {
  testing::internal::CaptureStderr();
  {
    DebugHelper::CPerfLog perf(L"load %s");  // the name is text, not a format
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("@@@[qmperf]enter load %s\n"), std::string::npos) << err;
  size_t at = err.find("@@@[qmperf]exit cost:");
  ASSERT_NE(at, std::string::npos) << err;
  // The searched prefix is 21 characters long, so atoi starts at the first digit of the cost in
  // milliseconds. The 30 ms sleep sets the lower bound for that cost.
  int cost = std::atoi(err.c_str() + at + 21);
  EXPECT_GE(cost, 30);
  // The name is searched for only after the exit marker, so the exit line must repeat it.
  EXPECT_NE(err.find(" load %s\n", at), std::string::npos) << err;
}

TEST(DebugHelper, TraceLinesCarryTagFileAndFunction) {
  testing::internal::CaptureStderr();
  DebugHelper::PrintflogW(L"@@@:", L"/src/VxDownLoader/GlobalManager.cpp", L"GlobalManager::Get", L"[%s:%d]", L"v", 3);
  DebugHelper::PrintlogTextW(L"@@@:", L"GlobalManager.cpp", L"F", L"100% %s");
  DebugHelper::FmtDebugOut(L"VXDL: %s", L"\u521d\u59cb\u5316");
  DebugHelper::DebugOutText(L"%d%s");
  std::string err = testing::internal::GetCapturedStderr();
  // Only the last part of the file path is printed. Text passed to the Text variants is copied
  // verbatim with its percent signs. Wide characters come out as UTF-8 bytes, and every line ends
  // with a newline.
  EXPECT_EQ(err,
            "@@@:[GlobalManager.cpp][GlobalManager::Get] [v:3]\n"
            "@@@:[GlobalManager.cpp][F] 100% %s\n"
            "VXDL: \xE5\x88\x9D\xE5\xA7\x8B\xE5\x8C\x96\n"
            "%d%s\n");
}

}  // namespace

namespace {

TEST(HeaderMembers, InlineMembersAreExportedByWhoeverIncludesThem) {
  // nm lists the demangled dynamic symbols that the library at QMBASE_EXPORT_PROBE defines.
  std::string symbols = RunCommand(std::string("nm -DC --defined-only '") + QMBASE_EXPORT_PROBE + "'");
  ASSERT_FALSE(symbols.empty());
  const char* expected[] = {
      "EventData::EventData(wchar_t const*, wchar_t const*, wchar_t const*, wchar_t const*, wchar_t const*, unsigned int)",
      "KeyValueItem::KeyValueItem(wchar_t const*, wchar_t const*)",
      "DataReporter::GetProductData()",
      "IPluginTool::GetClassName()",
      "IPluginTool::GetBaseClassName()",
      "IPluginTool::V_GetClassName() const",
      "IPluginTool::IsClass(wchar_t const*) const",
      "IPluginTool::V_GetClassType() const",
      "ICfgMgr::V_GetClassName() const",
      "ICfgMgr::IsClass(wchar_t const*) const",
      "ICfgMgr::V_GetClassType() const",
      "DebugHelper::CPerfLog::CPerfLog(wchar_t const*)",
      "DebugHelper::CPerfLog::~CPerfLog()",
      "CSynchronousObject::Unlock(int, int*)",
      "QmXmlMsg::IsValid() const",
  };
  // Each nm line ends with the symbol name after a space, so the leading space and trailing
  // newline make only a whole-name match count.
  for (const char* name : expected) EXPECT_NE(symbols.find(std::string(" ") + name + "\n"), std::string::npos) << name;
}

}  // namespace
