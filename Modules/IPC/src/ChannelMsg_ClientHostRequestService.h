#ifndef CHANNELMSG_CLIENTHOSTREQUESTSERVICE_H_
#define CHANNELMSG_CLIENTHOSTREQUESTSERVICE_H_

#include <string>

#include "ChannelMsg_Types.h"
#include "ipc/ipc_sync_message.h"

// Asks a server's main channel for a worker channel. The reply carries the
// worker's full channel id (secret included), or "" when none is available.
class ChannelMsg_ClientHostRequestService : public IPC::SyncMessage {
 public:
  enum { ID = CHANNELMSG_REQUEST_SERVICE };

  explicit ChannelMsg_ClientHostRequestService(std::string* reply);
  ~ChannelMsg_ClientHostRequestService() override;

  // The request has no input: steps over the sync header and succeeds.
  static bool ReadSendParam(const IPC::Message* msg);
  // Reads the name from a reply; false when it is missing.
  static bool ReadReplyParam(const IPC::Message* msg, std::string* name);
  // Writes the name after the reply's sync header.
  static void WriteReplyParams(IPC::Message* reply, const std::string& name);
  static void Log(std::string* name, const IPC::Message* msg, std::string* text);
};

#endif  // CHANNELMSG_CLIENTHOSTREQUESTSERVICE_H_
