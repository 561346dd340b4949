#include <gtest/gtest.h>

#include "ipc/ipc_sync_message.h"

namespace {

// The message-id counter is process-wide: this executable builds no other
// sync message before this test.
TEST(SyncMessageIdTest, FirstRequestOfAProcessHasIdZeroThenOne) {
  IPC::SyncMessage first(IPC::Message::MSG_ROUTING_CONTROL, 29, IPC::Message::PRIORITY_NORMAL,
                         nullptr);
  IPC::SyncMessage second(IPC::Message::MSG_ROUTING_CONTROL, 24, IPC::Message::PRIORITY_NORMAL,
                          nullptr);
  EXPECT_EQ(IPC::SyncMessage::GetMessageId(first), 0);
  EXPECT_EQ(IPC::SyncMessage::GetMessageId(second), 1);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(first.payload());
  EXPECT_EQ(first.payload_size(), 4u);
  EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0);
}

}  // namespace
