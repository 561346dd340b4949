#ifndef IPC_HOST_H_
#define IPC_HOST_H_

#include <atomic>
#include <string>

#include "ChannelMsg_RoutingMessage.h"
#include "ChannelMsg_Types.h"
#include "IPC.h"
#include "IPC_ChannelListener.h"
#include "IPC_HostCallbacks.h"
#include "IPC_MsgBuf.h"
#include "base/busy_count.h"
#include "base/ref_counted.h"
#include "ipc/byte_budget.h"

// What a server host and a client host share: mode, communication id, name,
// callback registry, the shutdown flag and the count of its own output that
// waits for its peers. Public operations may be called from any thread;
// registrations and reports run on EventThread, sends on MainThread.
class IPC_Host : public base::RefCountedThreadSafe<IPC_Host> {
 public:
  IPC_Host(int mode, const std::string& name);

  virtual bool Init() = 0;
  virtual bool Close() = 0;
  // Runs on MainThread and hands the bytes to the host's channel.
  virtual void Send(int to, scoped_refptr<IPC_MsgBuf> buf, int tag) = 0;

  bool AddListener(IPC_ListenerProc cb, void* user_data);
  bool RemoveListener(IPC_ListenerProc cb);
  bool AddStatus(IPC_StatusProc cb, void* user_data);
  bool RemoveStatus(IPC_StatusProc cb);
  // Posts Send to MainThread. The task holds no reference to the host, so a
  // send does not write the host's count from two threads: only the host
  // manager calls it, for a host it found registered and marked with
  // BeginPost under its lock, and it keeps the host until MainThread has run
  // every such task (see IPC_HostMgr::Retire).
  void SendAsync(int to, scoped_refptr<IPC_MsgBuf> buf);
  // Around a SendAsync that the host manager makes after it released its
  // lock: the host is not retired while one is in flight.
  void BeginPost() { m_PostsInFlight.Enter(); }
  void EndPost() { m_PostsInFlight.Leave(); }
  // Returns once no such post is in flight, asleep while one is.
  void WaitForPosts() { m_PostsInFlight.WaitUntilIdle(); }
  // Takes |buf| into the host's own output, the bytes that the process's
  // IPC_Send calls have queued on the host's channels and that are not yet
  // written: false, taking nothing, when that would pass its bound. The
  // buffer gives them back when it goes, once its last message has been
  // written or dropped. Any thread; one atomic step, no lock of its own.
  bool AdmitOwnOutput(IPC_MsgBuf* buf);

  // Called by the channel filters on IOThread. The delivery holds the host:
  // with |self| it takes over the caller's reference instead of adding one,
  // which would write the host's count once more per message while
  // EventThread releases it.
  void OnMsg(int from, scoped_refptr<IPC_MsgBuf> buf, int tag,
             scoped_refptr<IPC_Host> self = nullptr);
  void OnStatus(IPC_ChannelListener::Status status, int channel_id, int peer_pid);

  std::string GetName() const { return m_strName; }
  int GetMode() const { return m_iMode; }
  int GetCommunicationID() const { return m_iCommunicationID; }
  bool IsShuttingDown() const { return m_bShuttingDown.load(std::memory_order_acquire); }
  void SetShuttingDown() { m_bShuttingDown.store(true, std::memory_order_release); }

 protected:
  // The routing message that carries |buf| (by reference) with the id |id|:
  // flag false, |tag|.
  static IPC::Message* RoutedMessage(int id, scoped_refptr<IPC_MsgBuf> buf, int tag);
  // The payload of a received routing message as a buffer: the bytes stay
  // where they were read when something holds them there, else a copy.
  static scoped_refptr<IPC_MsgBuf> ReceivedPayload(const ChannelMsg_RoutingDataRef& data);

  friend class base::RefCountedThreadSafe<IPC_Host>;
  virtual ~IPC_Host();

  const int m_iMode;
  int m_iCommunicationID;
  std::string m_strName;

 private:
  void AddListenerImpl(IPC_ListenerProc cb, void* user_data);
  void RemoveListenerImpl(IPC_ListenerProc cb);
  void AddStatusImpl(IPC_StatusProc cb, void* user_data);
  void RemoveStatusImpl(IPC_StatusProc cb);
  void OnMsgImpl(int from, const scoped_refptr<IPC_MsgBuf>& buf, int tag);
  void OnStatusImpl(int status, int channel_id, int peer_pid);

  scoped_refptr<IPC_HostCallbacks> m_pCallbacks;
  std::atomic<bool> m_bShuttingDown;
  // Let go with the host; lives on while its sends hold bytes of it.
  IPC::ByteBudget* const m_pOwnOutput;
  // On a line of its own: written by the sending threads only.
  alignas(64) base::BusyCount m_PostsInFlight;
};

#endif  // IPC_HOST_H_
