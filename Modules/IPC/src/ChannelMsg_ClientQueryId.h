#ifndef CHANNELMSG_CLIENTQUERYID_H_
#define CHANNELMSG_CLIENTQUERYID_H_

#include <string>

#include "ChannelMsg_Types.h"
#include "ipc/ipc_sync_message.h"

// Asks the channel end at the other side for its communication id. The reply
// carries one int32, written into the caller's int when it arrives.
class ChannelMsg_ClientQueryId : public IPC::SyncMessage {
 public:
  enum { ID = CHANNELMSG_QUERY_ID };

  explicit ChannelMsg_ClientQueryId(int* reply);
  ~ChannelMsg_ClientQueryId() override;

  // The request has no input: steps over the sync header and succeeds.
  static bool ReadSendParam(const IPC::Message* msg);
  // Reads the id from a reply; false when it is missing.
  static bool ReadReplyParam(const IPC::Message* msg, int* id);
  // Writes the id after the reply's sync header.
  static void WriteReplyParams(IPC::Message* reply, int id);
  static void Log(std::string* name, const IPC::Message* msg, std::string* text);
};

#endif  // CHANNELMSG_CLIENTQUERYID_H_
