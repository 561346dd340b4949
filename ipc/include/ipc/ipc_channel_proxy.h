#ifndef IPC_IPC_CHANNEL_PROXY_H_
#define IPC_IPC_CHANNEL_PROXY_H_

#include <cstdint>
#include <memory>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/busy_count.h"
#include "base/lock.h"
#include "base/message_loop_proxy.h"
#include "base/ref_counted.h"
#include "base/waitable_event.h"
#include "ipc/ipc_channel.h"
#include "ipc/ipc_message.h"

namespace IPC {

// A channel used from any thread: the channel itself lives on the IO thread
// (the task runner given at construction), message filters run there, and the
// listener is called on the thread that created the proxy.
class ChannelProxy : public Message::Sender {
 public:
  class MessageFilter;
  struct MessageFilterTraits {
    static void Destruct(const MessageFilter* filter);
  };

  // Code that runs on the IO thread for every message and event of the
  // channel, ahead of the listener.
  class MessageFilter : public base::RefCountedThreadSafe<MessageFilter, MessageFilterTraits> {
   public:
    MessageFilter();

    // The filter was added to |channel|.
    virtual void OnFilterAdded(Channel* channel);
    // The filter was removed, or the channel closed.
    virtual void OnFilterRemoved();
    // The peer's hello arrived (also at once on adding, when it already had).
    virtual void OnChannelConnected(int32_t peer_pid);
    virtual void OnChannelError();
    // A connection waits for a descriptor to be accepted with (IO thread).
    virtual void OnChannelOutOfDescriptors();
    // The channel is closing; the channel pointer is no longer valid after.
    virtual void OnChannelClosing();
    // True when the filter handled the message; it then goes no further.
    virtual bool OnMessageReceived(const Message& message);
    // Called when the last reference goes; deletes the filter.
    virtual void OnDestruct() const;

   protected:
    virtual ~MessageFilter();

   private:
    friend struct MessageFilterTraits;
  };

  // Creates the channel's socket at once on the calling thread and connects it
  // on |ipc_task_runner|'s thread. |filters| are in place before the channel
  // reads its first message; a filter added later misses what came before.
  ChannelProxy(const ChannelHandle& handle, Channel::Mode mode, Channel::Listener* listener,
               base::MessageLoopProxy* ipc_task_runner,
               const std::vector<MessageFilter*>& filters = std::vector<MessageFilter*>());
  // Closes the channel.
  ~ChannelProxy() override;

  // Withdraws the listener at once; the channel closes on the IO thread later.
  void Close();
  // Close, then wait at most 5 s for the IO thread to have closed the channel.
  // Never call it on the IO thread.
  void CloseWait();

  // Posts |message| to the IO thread; true once taken. After Close the
  // message is dropped.
  bool Send(Message* message) override;

  // Runs |done| on the IO thread once the messages sent before this call have
  // been written to the peer, or as soon as the channel can write no more of
  // them (no peer connected, failed, closed). False, with |done| not run,
  // when the IO thread takes no tasks.
  bool NotifyWhenWritten(const base::Closure& done);

  void AddFilter(MessageFilter* filter);
  void RemoveFilter(MessageFilter* filter);

 protected:
  class Context;

  // For derived channels with a context of their own. With |create_pipe_now|
  // the socket is made on the calling thread, else on the IO thread.
  ChannelProxy(const ChannelHandle& handle, Channel::Mode mode, Context* context,
               bool create_pipe_now);
  Context* context() const { return context_.get(); }

 private:
  void Init(const ChannelHandle& handle, Channel::Mode mode, bool create_pipe_now);

  scoped_refptr<Context> context_;
};

// The proxy's state shared between the listener's thread and the IO thread.
class ChannelProxy::Context : public base::RefCountedThreadSafe<ChannelProxy::Context>,
                              public Channel::Listener {
 public:
  Context(Channel::Listener* listener, base::MessageLoopProxy* ipc_task_runner);

  base::MessageLoopProxy* ipc_task_runner() const { return ipc_task_runner_.get(); }

  // Listener thread: stops every later dispatch to the listener.
  void Clear();

  // Any thread: queues |message| for the IO thread, posting one flush per
  // batch. False when the IO thread takes no tasks.
  bool QueueSend(Message* message);
  // Marks the proxy closed: later sends are dropped.
  void MarkClosed();
  bool IsClosed();

  void AddFilter(MessageFilter* filter);
  // Queues |filter| without posting a task: before the channel's opening is
  // posted, which takes it.
  void AddFilterBeforeOpen(MessageFilter* filter);
  void RemoveFilter(MessageFilter* filter);

  // IO thread.
  void OnNotifyWhenWritten(const base::Closure& done);
  void OnChannelOpened();
  void OnChannelClosed();
  // A manual-reset event shared by CloseWait and the close it waits for, so
  // that a close that runs after the wait gave up signals a live event.
  struct CloseEvent;
  void OnChannelClosedAndSignal(scoped_refptr<CloseEvent> event);

 protected:
  friend class base::RefCountedThreadSafe<ChannelProxy::Context>;
  friend class ChannelProxy;
  ~Context() override;

  // Channel::Listener, on the IO thread.
  bool OnMessageReceived(const Message& message) override;
  void OnChannelConnected(int32_t peer_pid) override;
  void OnChannelError() override;
  void OnChannelOutOfDescriptors() override;

  // Runs the filters in the order of adding; true when one handled it.
  bool TryFilters(const Message& message);
  // Hands an unfiltered message to the listener's thread.
  void ForwardToListener(const Message& message);

  // Hooks for a synchronous channel, on the IO thread.
  virtual void OnChannelErrorHook() {}
  virtual void OnChannelClosedHook() {}

  void CreateChannel(const ChannelHandle& handle, Channel::Mode mode);
  // IO thread: creates the channel there, then opens it.
  void OnCreateAndOpen(const ChannelHandle& handle, Channel::Mode mode);

 private:
  // Listener thread.
  void OnDispatchMessage(std::shared_ptr<Message> message);
  void OnDispatchConnected(int32_t peer_pid);
  void OnDispatchError();

  // IO thread.
  void OnFlush();
  void OnAddFilters();
  void OnRemoveFilter(scoped_refptr<MessageFilter> filter);

  // Calls |call| with the listener unless it has been withdrawn.
  template <typename Call>
  void Dispatch(Call call);

  // The listener, withdrawn by Clear. A dispatch counts itself before it
  // reads the listener, and Clear on another thread waits for a dispatch in
  // progress, so that the listener is never called once Clear has returned;
  // no lock is held while it is called.
  std::atomic<Channel::Listener*> listener_;
  base::BusyCount dispatching_;
  scoped_refptr<base::MessageLoopProxy> listener_task_runner_;
  scoped_refptr<base::MessageLoopProxy> ipc_task_runner_;

  // IO thread only (created on the creating thread before any IO task).
  std::unique_ptr<Channel> channel_;
  std::vector<scoped_refptr<MessageFilter>> filters_;
  int32_t peer_pid_ = -1;
  bool peer_connected_ = false;

  base::Lock pending_lock_;
  std::vector<Message*> outgoing_;
  bool flush_posted_ = false;
  bool closed_ = false;
  std::vector<scoped_refptr<MessageFilter>> pending_filters_;
};

}  // namespace IPC

#endif  // IPC_IPC_CHANNEL_PROXY_H_
