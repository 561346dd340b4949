#ifndef IPC_HOST_H_
#define IPC_HOST_H_

#include <atomic>
#include <string>
#include <utility>
#include <vector>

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
// callback registry and the shutdown flag. Public operations may be called
// from any thread; registrations and reports run on EventThread, sends on
// MainThread.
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
  // A send's payload for each channel it is written to, when there are
  // several (a server's broadcast): the channel's id and a part of the
  // payload, which carries that channel's charge.
  typedef std::vector<std::pair<int, scoped_refptr<IPC_MsgBuf> > > OwnParts;

  // Posts SendParts to MainThread. The task holds no reference to the host,
  // so a send does not write the host's count from two threads: only the
  // host manager calls it, for a host it found registered and marked with
  // BeginPost under its lock, and it keeps the host until MainThread has run
  // every such task (see IPC_HostMgr::Retire).
  void SendAsync(int to, scoped_refptr<IPC_MsgBuf> buf, OwnParts parts);
  // Around a SendAsync that the host manager makes after it released its
  // lock: the host is not retired while one is in flight.
  void BeginPost() { m_PostsInFlight.Enter(); }
  void EndPost() { m_PostsInFlight.Leave(); }
  // Returns once no such post is in flight, asleep while one is.
  void WaitForPosts() { m_PostsInFlight.WaitUntilIdle(); }
  // Takes a send of |buf| to |to| into the own output of each channel that
  // it is written to: the bytes that the process's IPC_Send calls have
  // queued on that channel and that are not yet written, one count per
  // channel. One channel: |buf| carries the charge. Several: |parts| gets a
  // part of |buf| for each, charged to it. False when one of them would pass
  // its bound; what |parts| took then goes back when the caller lets it go.
  // A charge goes back when its bytes go, once their message has been
  // written or dropped. Any thread; atomic steps under a lock of the host's
  // that nothing else is done under.
  virtual bool AdmitOwnOutput(int to, const scoped_refptr<IPC_MsgBuf>& buf, OwnParts* parts) = 0;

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
  // A channel's bound on the output that its host's own sends queue on it.
  static IPC::ByteBudget* NewOwnOutput();
  // Takes |buf| (not shared yet) into |budget|, counted as a channel counts
  // what it queues: the storage of its bytes and the message's own cost.
  // False, taking nothing, when that would pass the bound; with |always| it
  // is taken whatever the bound.
  static bool ChargeOwnOutput(IPC::ByteBudget* budget, IPC_MsgBuf* buf, bool always = false);
  // MainThread: a send whose payload may come in |parts| (made by the kind's
  // AdmitOwnOutput); |buf| is the whole payload. Without parts, Send.
  virtual void SendParts(int to, scoped_refptr<IPC_MsgBuf> buf, OwnParts parts, int tag);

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
  // On a line of its own: written by the sending threads only.
  alignas(64) base::BusyCount m_PostsInFlight;
};

#endif  // IPC_HOST_H_
