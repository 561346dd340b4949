/*
 * Tests that the GlobalManager singleton starts uninitialised and that InitGlobalManager fills in
 * the process id, the data folder from XDG_DATA_HOME, the remote list URL and the config, temp and
 * log folders derived from that data folder. The fixture pins XDG_DATA_HOME and clears
 * VXDL_REMOTE_CONFIG_URL around each test. The test also checks which getters trace to stderr, and
 * that a second initialisation resets edited fields and takes the URL from the environment.
 */
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "GlobalManager.h"

namespace {

class GlobalManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* xdg = getenv("XDG_DATA_HOME");
    // An unset variable is saved as empty, so TearDown unsets it again; a variable that was set to
    // an empty string is unset too.
    m_oldXdg = xdg ? xdg : "";
    setenv("XDG_DATA_HOME", "/data/home", 1);
    unsetenv("VXDL_REMOTE_CONFIG_URL");
  }
  void TearDown() override {
    if (m_oldXdg.empty()) unsetenv("XDG_DATA_HOME"); else setenv("XDG_DATA_HOME", m_oldXdg.c_str(), 1);
    unsetenv("VXDL_REMOTE_CONFIG_URL");
  }
  std::string m_oldXdg;
};

TEST_F(GlobalManagerTest, DefaultsLieUnderTheApplicationDataFolder) {
  GlobalManager* g = GlobalManager::GetInstance();
  EXPECT_EQ(g, GlobalManager::GetInstance());
  // These checks hold only if nothing earlier in this process initialised the shared instance.
  EXPECT_FALSE(g->m_bInited);
  EXPECT_TRUE(g->m_strLocalConfigPath.empty());
  ASSERT_TRUE(g->InitGlobalManager());
  EXPECT_TRUE(g->m_bInited);
  EXPECT_EQ(g->m_dwProcessId, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(g->m_strAppdataPath, L"/data/home");
  EXPECT_EQ(g->GetRemoteConfigUrl(), L"http://download.orvane.example/vun/xml/cefresource.xml");

  testing::internal::CaptureStderr();
  EXPECT_EQ(g->GetLocalConfigRelPath(), L"/data/home/kestra/vxcommonservice/downloader/");
  EXPECT_EQ(g->getLocalDownloadTempRelPath(), L"/data/home/kestra/vxcommonservice/downloader/tmp/");
  EXPECT_EQ(g->getLocalDownloadLogRelPath(), L"/data/home/kestra/vxcommonservice/downloader/log/");
  // Called inside the capture so the exact trace proves the URL getter writes nothing.
  g->GetRemoteConfigUrl();
  std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_EQ(trace,
            "@@@:[GlobalManager.cpp][GlobalManager::GetLocalConfigRelPath] "
            "/data/home/kestra/vxcommonservice/downloader/\n"
            "@@@:[GlobalManager.cpp][GlobalManager::getLocalDownloadTempRelPath] "
            "/data/home/kestra/vxcommonservice/downloader/tmp/\n"
            "@@@:[GlobalManager.cpp][GlobalManager::getLocalDownloadLogRelPath] "
            "/data/home/kestra/vxcommonservice/downloader/log/\n");

  // A new initialisation puts every default back; the environment may name another list.
  g->m_strDownloadLogPath = L"/elsewhere/log/";
  setenv("VXDL_REMOTE_CONFIG_URL", "http://127.0.0.1:8080/vun/xml/cefresource.xml", 1);
  ASSERT_TRUE(g->InitGlobalManager());
  EXPECT_EQ(g->GetRemoteConfigUrl(), L"http://127.0.0.1:8080/vun/xml/cefresource.xml");
  // The edited log path is overwritten by the re-run, not kept.
  EXPECT_EQ(g->m_strDownloadLogPath, L"/data/home/kestra/vxcommonservice/downloader/log/");
}

}  // namespace
