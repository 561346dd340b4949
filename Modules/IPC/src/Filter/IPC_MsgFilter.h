#ifndef IPC_MSGFILTER_H_
#define IPC_MSGFILTER_H_

#include "ipc/ipc_channel.h"
#include "ipc/ipc_channel_proxy.h"
#include "ipc/ipc_message.h"

// Base of the module's message filters. They run on the IO thread and send
// their replies straight on the channel they were added to.
class IPC_MsgFilter : public IPC::Message::Sender, public IPC::ChannelProxy::MessageFilter {
 public:
  IPC_MsgFilter();

  // With a channel: hands |message| to it. Without one: deletes it, false.
  bool Send(IPC::Message* message) override;

  void OnFilterAdded(IPC::Channel* channel) override;
  void OnChannelClosing() override;

 protected:
  ~IPC_MsgFilter() override;

  IPC::Channel* m_pIPCChannel;
};

#endif  // IPC_MSGFILTER_H_
