#ifndef IPC_CHANNELLISTENER_H_
#define IPC_CHANNELLISTENER_H_

#include <string>

#include "base/ref_counted.h"
#include "ipc/ipc_channel.h"
#include "ipc/ipc_channel_proxy.h"
#include "ipc/ipc_message.h"

// The common interface of the module's channel ends, as the hosts use them.
// Ends are shared through scoped references; the channel kit holds an end as
// a plain listener pointer until the channel is closed.
class IPC_ChannelListener : public IPC::Channel::Listener,
                            public base::RefCountedThreadSafe<IPC_ChannelListener> {
 public:
  enum Status {
    STATUS_CONNECTED = 0,
    STATUS_CHANNEL_ERROR = 2,
  };

  IPC_ChannelListener();

  // Messages that no filter took are dropped.
  bool OnMessageReceived(const IPC::Message& message) override;

  virtual bool Init(const std::string& name) = 0;
  virtual bool Close() = 0;
  // Takes ownership of |message| in every case.
  virtual bool Send(IPC::Message* message) = 0;
  virtual void AddFilter(IPC::ChannelProxy::MessageFilter* filter) = 0;
  virtual void RemoveFilter(IPC::ChannelProxy::MessageFilter* filter) = 0;

  std::string GetChannelName() const { return m_strChannelName; }
  int GetChannelId() const { return m_iChannelId; }

 protected:
  friend class base::RefCountedThreadSafe<IPC_ChannelListener>;
  ~IPC_ChannelListener() override;

  std::string m_strChannelName;
  int m_iChannelId;
  bool m_bInitialized;
};

#endif  // IPC_CHANNELLISTENER_H_
