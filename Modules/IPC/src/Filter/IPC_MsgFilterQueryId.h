#ifndef IPC_MSGFILTERQUERYID_H_
#define IPC_MSGFILTERQUERYID_H_

#include "IPC_MsgFilter.h"

// Answers ChannelMsg_ClientQueryId with the id of the channel end it sits on.
class IPC_MsgFilterQueryId : public IPC_MsgFilter {
 public:
  explicit IPC_MsgFilterQueryId(int id);

  bool OnMessageReceived(const IPC::Message& message) override;

  void OnQueryId(int* out);

 protected:
  ~IPC_MsgFilterQueryId() override;

 private:
  int m_iChannelId;
};

#endif  // IPC_MSGFILTERQUERYID_H_
