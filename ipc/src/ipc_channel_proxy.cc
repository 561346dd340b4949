/*
 * Runs a Channel on an IO thread on behalf of a listener on another thread, through a ref-counted
 * Context that both threads reach by posted tasks. Sends from any thread go into outgoing_ under
 * pending_lock_, and one posted OnFlush at a time moves the whole batch onto the channel. Incoming
 * messages are offered to filters on the IO thread; a message no filter takes is copied and posted
 * to the listener's thread, where Dispatch runs it unless Clear has withdrawn the listener.
 * Closing withdraws the listener, marks the context closed so later sends are dropped, and posts
 * OnChannelClosed, which removes filters, destroys the channel and deletes whatever is still
 * pending.
 */
#include "ipc/ipc_channel_proxy.h"

#include <algorithm>
#include <utility>

#include "base/bind.h"
#include "base/location.h"

namespace IPC {

// Ref-counted so that the event stays valid when CloseWait times out and returns before the IO
// thread signals it.
struct ChannelProxy::Context::CloseEvent
    : public base::RefCountedThreadSafe<ChannelProxy::Context::CloseEvent> {
  CloseEvent() : event(true, false) {}
  base::WaitableEvent event;
};

// MessageFilter ---------------------------------------------------------------

void ChannelProxy::MessageFilterTraits::Destruct(const MessageFilter* filter) {
  // A filter is freed through its own OnDestruct, which deletes it by default; a subclass that
  // overrides it decides how it goes.
  filter->OnDestruct();
}

ChannelProxy::MessageFilter::MessageFilter() {}
ChannelProxy::MessageFilter::~MessageFilter() {}
void ChannelProxy::MessageFilter::OnFilterAdded(Channel*) {}
void ChannelProxy::MessageFilter::OnFilterRemoved() {}
void ChannelProxy::MessageFilter::OnChannelConnected(int32_t) {}
void ChannelProxy::MessageFilter::OnChannelError() {}
void ChannelProxy::MessageFilter::OnChannelOutOfDescriptors() {}
void ChannelProxy::MessageFilter::OnChannelClosing() {}
// Declines every message by default, so the message goes on to later filters or to the listener.
bool ChannelProxy::MessageFilter::OnMessageReceived(const Message&) { return false; }
void ChannelProxy::MessageFilter::OnDestruct() const { delete this; }

// Context ---------------------------------------------------------------------

ChannelProxy::Context::Context(Channel::Listener* listener,
                               base::MessageLoopProxy* ipc_task_runner)
    : listener_(listener),
      listener_task_runner_(base::MessageLoopProxy::current()),
      ipc_task_runner_(ipc_task_runner) {}

// Messages still queued when the context goes were never flushed; they are owned here.
ChannelProxy::Context::~Context() {
  for (Message* m : outgoing_) delete m;
}

void ChannelProxy::Context::CreateChannel(const ChannelHandle& handle, Channel::Mode mode) {
  channel_.reset(new Channel(handle, mode, this));
}

// Used when the channel is made on the IO thread rather than in Init.
void ChannelProxy::Context::OnCreateAndOpen(const ChannelHandle& handle, Channel::Mode mode) {
  CreateChannel(handle, mode);
  OnChannelOpened();
}

namespace {

// The contexts whose listener this thread is calling, innermost first.
struct DispatchFrame {
  const void* context;
  const DispatchFrame* outer;
};
// Frames live on Dispatch's stack and link outward, so nested dispatches of several contexts on
// one thread are all found.
thread_local const DispatchFrame* t_dispatch = nullptr;

bool DispatchingOnThisThread(const void* context) {
  for (const DispatchFrame* f = t_dispatch; f; f = f->outer)
    if (f->context == context) return true;
  return false;
}

}  // namespace

void ChannelProxy::Context::Clear() {
  // Stored before waiting: a dispatch that loads the listener after this sees null and skips the
  // call.
  listener_.store(nullptr);
  // A dispatch on another thread that may have read the listener before it
  // was withdrawn ends first. It runs the listener's code, which may take
  // any time, so it is waited out asleep. One on this thread is the caller's
  // own.
  if (!DispatchingOnThisThread(this)) dispatching_.WaitUntilIdle();
}

// The frame lets a Clear called from inside the listener skip waiting for its own dispatch, which
// would never become idle.
template <typename Call>
void ChannelProxy::Context::Dispatch(Call call) {
  // Dispatches run on the listener's thread only; they may nest.
  DispatchFrame frame{this, t_dispatch};
  t_dispatch = &frame;
  dispatching_.Enter();
  // The listener is loaded between Enter and Leave, so Clear's wait covers every call that read it
  // as non-null.
  if (Channel::Listener* listener = listener_.load()) call(listener);
  dispatching_.Leave();
  t_dispatch = frame.outer;
}

// Returns true even when the proxy is closed and the message is dropped, and false only when the
// flush cannot be posted. Only a send that finds no flush posted posts one, so three quick sends
// are carried by a single OnFlush.
bool ChannelProxy::Context::QueueSend(Message* message) {
  bool closed;
  {
    base::AutoLock hold(pending_lock_);
    closed = closed_;
    if (!closed) {
      outgoing_.push_back(message);
      // The flush already posted takes this message with the rest.
      if (flush_posted_) return true;
      flush_posted_ = true;
    }
  }
  if (closed) {
    // Dropped outside the lock: its payload may go with it.
    delete message;
    return true;
  }
  // Posted after the lock is released: the IO thread, woken by the post,
  // takes the lock at once and would otherwise sleep on it.
  if (ipc_task_runner_ &&
      ipc_task_runner_->PostTask(FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC::ChannelProxy::Send"),
                                 base::Bind(&Context::OnFlush, this))) {
    return true;
  }
  // Nothing will flush, so every pending message, earlier ones included, is deleted, and
  // flush_posted_ is reset so a later send tries again.
  std::vector<Message*> dropped;
  {
    base::AutoLock hold(pending_lock_);
    dropped.swap(outgoing_);
    flush_posted_ = false;
  }
  for (Message* m : dropped) delete m;
  return false;
}

void ChannelProxy::Context::MarkClosed() {
  base::AutoLock hold(pending_lock_);
  closed_ = true;
}

bool ChannelProxy::Context::IsClosed() {
  base::AutoLock hold(pending_lock_);
  return closed_;
}

// The filter waits in pending_filters_ until OnAddFilters runs; if the post fails, every pending
// filter is taken out and released as |dropped| goes, outside the lock.
void ChannelProxy::Context::AddFilter(MessageFilter* filter) {
  AddFilterBeforeOpen(filter);
  // Posted after the lock is released, as a send's flush is.
  if (ipc_task_runner_ &&
      ipc_task_runner_->PostTask(FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC::ChannelProxy::AddFilter"),
                                 base::Bind(&Context::OnAddFilters, this))) {
    return;
  }
  std::vector<scoped_refptr<MessageFilter>> dropped;
  {
    base::AutoLock hold(pending_lock_);
    dropped.swap(pending_filters_);
  }
}

void ChannelProxy::Context::AddFilterBeforeOpen(MessageFilter* filter) {
  // Taken by the channel's opening or by the next OnAddFilters.
  scoped_refptr<MessageFilter> hold_filter(filter);
  base::AutoLock hold(pending_lock_);
  pending_filters_.push_back(hold_filter);
}

// Without an IO runner nothing is removed; the bound reference keeps the filter alive until
// OnRemoveFilter runs.
void ChannelProxy::Context::RemoveFilter(MessageFilter* filter) {
  if (!ipc_task_runner_) return;
  ipc_task_runner_->PostTask(FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC::ChannelProxy::RemoveFilter"),
                             base::Bind(&Context::OnRemoveFilter, this,
                                        scoped_refptr<MessageFilter>(filter)));
}

// Without a channel nothing is left to write, so |done| runs at once.
void ChannelProxy::Context::OnNotifyWhenWritten(const base::Closure& done) {
  // Every batch sent before the request was posted ahead of it and has been
  // queued on the channel by now.
  if (channel_)
    channel_->NotifyWhenWritten(done);
  else
    done.Run();
}

// Connect runs before pending filters join filters_, so a failed connect is reported only to
// filters added earlier.
void ChannelProxy::Context::OnChannelOpened() {
  if (!channel_) return;
  if (!channel_->Connect()) OnChannelError();
  OnAddFilters();
}

void ChannelProxy::Context::OnAddFilters() {
  std::vector<scoped_refptr<MessageFilter>> added;
  {
    base::AutoLock hold(pending_lock_);
    added.swap(pending_filters_);
  }
  // Filters added before the channel was opened wait for OnChannelOpened.
  if (!channel_) {
    base::AutoLock hold(pending_lock_);
    // Put back at the front, ahead of any added since the swap, so the filters keep their order.
    pending_filters_.insert(pending_filters_.begin(), added.begin(), added.end());
    return;
  }
  for (const scoped_refptr<MessageFilter>& f : added) {
    filters_.push_back(f);
    f->OnFilterAdded(channel_.get());
    // A filter added after the hello still learns the peer's pid.
    if (peer_connected_) f->OnChannelConnected(peer_pid_);
  }
}

// A filter still pending is only withdrawn and gets no OnFilterRemoved; one found in neither list
// is ignored.
void ChannelProxy::Context::OnRemoveFilter(scoped_refptr<MessageFilter> filter) {
  {
    base::AutoLock hold(pending_lock_);
    auto it = std::find(pending_filters_.begin(), pending_filters_.end(), filter);
    if (it != pending_filters_.end()) {
      pending_filters_.erase(it);
      return;
    }
  }
  auto it = std::find(filters_.begin(), filters_.end(), filter);
  if (it == filters_.end()) return;
  filters_.erase(it);
  filter->OnFilterRemoved();
}

// The batch and flush_posted_ change under one lock, so a send after the swap posts a new flush.
void ChannelProxy::Context::OnFlush() {
  std::vector<Message*> batch;
  {
    base::AutoLock hold(pending_lock_);
    batch.swap(outgoing_);
    flush_posted_ = false;
  }
  // With no channel the batch is deleted and the close hook runs.
  if (!channel_) {
    for (Message* m : batch) delete m;
    OnChannelClosedHook();
    return;
  }
  // The messages were made on other threads: fetch the lines of each a few
  // messages ahead, so that their misses overlap.
  const size_t count = batch.size();
  for (size_t i = 0; i < count; ++i) {
    // With ten messages, while message 2 is queued, message 6 is prefetched and the parts of
    // message 4 are fetched.
    if (i + 4 < count) __builtin_prefetch(batch[i + 4]);
    if (i + 2 < count) batch[i + 2]->PrefetchParts();
    // A message the closed channel refuses is one more channel error.
    if (!channel_->QueueMessage(batch[i])) OnChannelError();
  }
  // One write attempt for the whole batch; Flush does nothing while the channel waits for the
  // socket to take more.
  if (channel_) channel_->Flush();
}

// A second call returns at once because channel_ is gone; filters_ is swapped out first, so it is
// empty while filters hear OnChannelClosing and then OnFilterRemoved.
void ChannelProxy::Context::OnChannelClosed() {
  if (!channel_) return;
  std::vector<scoped_refptr<MessageFilter>> filters;
  filters.swap(filters_);
  for (const scoped_refptr<MessageFilter>& f : filters) {
    f->OnChannelClosing();
    f->OnFilterRemoved();
  }
  filters.clear();
  channel_.reset();
  std::vector<Message*> outgoing;
  std::vector<scoped_refptr<MessageFilter>> pending_filters;
  {
    base::AutoLock hold(pending_lock_);
    // Set under the lock so that a racing QueueSend either lands before this drain or deletes its
    // message itself.
    closed_ = true;
    outgoing.swap(outgoing_);
    pending_filters.swap(pending_filters_);
  }
  // Destroyed outside the lock.
  for (Message* m : outgoing) delete m;
  pending_filters.clear();
  OnChannelClosedHook();
}

// Signalled only once the close has finished, which releases CloseWait.
void ChannelProxy::Context::OnChannelClosedAndSignal(scoped_refptr<CloseEvent> event) {
  OnChannelClosed();
  event->event.Signal();
}

bool ChannelProxy::Context::TryFilters(const Message& message) {
  // The list holds every filter: it changes only in tasks of this thread
  // (adding, removing, closing), never while a filter looks at a message, so
  // a filter is looked at without a reference of its own.
  for (const scoped_refptr<MessageFilter>& f : filters_)
    if (f->OnMessageReceived(message)) return true;
  return false;
}

// The message is copied into a shared_ptr because the channel's message lives only for this call;
// with no listener runner it is dropped.
void ChannelProxy::Context::ForwardToListener(const Message& message) {
  if (!listener_task_runner_) return;
  listener_task_runner_->PostTask(
      FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC::ChannelProxy::Context::OnMessageReceived"),
      base::Bind(&Context::OnDispatchMessage, this, std::make_shared<Message>(message)));
}

// Always true; Channel::DispatchMessage does not read the listener's result.
bool ChannelProxy::Context::OnMessageReceived(const Message& message) {
  if (!TryFilters(message)) ForwardToListener(message);
  return true;
}

// The pid is stored so that filters added later hear it in OnAddFilters; filters are called on a
// copy of the list.
void ChannelProxy::Context::OnChannelConnected(int32_t peer_pid) {
  peer_pid_ = peer_pid;
  peer_connected_ = true;
  std::vector<scoped_refptr<MessageFilter>> filters = filters_;
  for (const scoped_refptr<MessageFilter>& f : filters) f->OnChannelConnected(peer_pid);
  if (listener_task_runner_) {
    listener_task_runner_->PostTask(
        FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC::ChannelProxy::Context::OnChannelConnected"),
        base::Bind(&Context::OnDispatchConnected, this, peer_pid));
  }
}

// Filters and the error hook hear it on the IO thread first; the listener hears it later on its
// own thread, unless Clear has withdrawn it.
void ChannelProxy::Context::OnChannelError() {
  std::vector<scoped_refptr<MessageFilter>> filters = filters_;
  for (const scoped_refptr<MessageFilter>& f : filters) f->OnChannelError();
  OnChannelErrorHook();
  if (listener_task_runner_) {
    listener_task_runner_->PostTask(
        FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC::ChannelProxy::Context::OnChannelError"),
        base::Bind(&Context::OnDispatchError, this));
  }
}

void ChannelProxy::Context::OnChannelOutOfDescriptors() {
  std::vector<scoped_refptr<MessageFilter>> filters = filters_;
  for (const scoped_refptr<MessageFilter>& f : filters) f->OnChannelOutOfDescriptors();
}

// The shared_ptr keeps the copy alive until this task runs; Dispatch skips the call if the
// listener is gone.
void ChannelProxy::Context::OnDispatchMessage(std::shared_ptr<Message> message) {
  Dispatch([&](Channel::Listener* listener) { listener->OnMessageReceived(*message); });
}

void ChannelProxy::Context::OnDispatchConnected(int32_t peer_pid) {
  Dispatch([&](Channel::Listener* listener) { listener->OnChannelConnected(peer_pid); });
}

void ChannelProxy::Context::OnDispatchError() {
  Dispatch([](Channel::Listener* listener) { listener->OnChannelError(); });
}

// ChannelProxy ----------------------------------------------------------------

ChannelProxy::ChannelProxy(const ChannelHandle& handle, Channel::Mode mode,
                           Channel::Listener* listener, base::MessageLoopProxy* ipc_task_runner,
                           const std::vector<MessageFilter*>& filters)
    : context_(new Context(listener, ipc_task_runner)) {
  // Filters given here wait in pending_filters_ and join when the channel opens.
  for (MessageFilter* f : filters) context_->AddFilterBeforeOpen(f);
  Init(handle, mode, true);
}

ChannelProxy::ChannelProxy(const ChannelHandle& handle, Channel::Mode mode, Context* context,
                           bool create_pipe_now)
    : context_(context) {
  Init(handle, mode, create_pipe_now);
}

ChannelProxy::~ChannelProxy() { Close(); }

// With create_pipe_now the Channel is built on this thread and only connecting is posted;
// otherwise both are posted. Without an IO runner the channel is never connected.
void ChannelProxy::Init(const ChannelHandle& handle, Channel::Mode mode, bool create_pipe_now) {
  base::MessageLoopProxy* io = context_->ipc_task_runner();
  if (create_pipe_now) {
    context_->CreateChannel(handle, mode);
    if (io) {
      io->PostTask(FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC::ChannelProxy::Init"),
                   base::Bind(&Context::OnChannelOpened, context_.get()));
    }
  } else if (io) {
    io->PostTask(FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC::ChannelProxy::Init"),
                 base::Bind(&Context::OnCreateAndOpen, context_.get(), handle, mode));
  }
}

// Clear comes first, withdrawing the listener and waiting out dispatches on other threads; after
// MarkClosed sends are dropped, and the channel closes later on the IO thread.
void ChannelProxy::Close() {
  context_->Clear();
  context_->MarkClosed();
  if (context_->ipc_task_runner()) {
    context_->ipc_task_runner()->PostTask(
        FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC::ChannelProxy::Close"),
        base::Bind(&Context::OnChannelClosed, context_.get()));
  }
}

// Like Close, but it blocks for up to five seconds until the IO thread has finished
// OnChannelClosed.
void ChannelProxy::CloseWait() {
  context_->Clear();
  context_->MarkClosed();
  base::MessageLoopProxy* io = context_->ipc_task_runner();
  if (!io) return;
  scoped_refptr<Context::CloseEvent> event(new Context::CloseEvent);
  if (io->PostTask(FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC::ChannelProxy::CloseWait"),
                   base::Bind(&Context::OnChannelClosedAndSignal, context_.get(), event))) {
    event->event.TimedWait(base::TimeDelta::FromMicroseconds(5000000));
  }
}

// True also when the message is dropped because the proxy is closed.
bool ChannelProxy::Send(Message* message) { return context_->QueueSend(message); }

// False only when the task cannot be posted, in which case |done| never runs.
bool ChannelProxy::NotifyWhenWritten(const base::Closure& done) {
  base::MessageLoopProxy* io = context_->ipc_task_runner();
  return io && io->PostTask(FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC::ChannelProxy::NotifyWhenWritten"),
                            base::Bind(&Context::OnNotifyWhenWritten, context_.get(), done));
}

void ChannelProxy::AddFilter(MessageFilter* filter) { context_->AddFilter(filter); }

void ChannelProxy::RemoveFilter(MessageFilter* filter) { context_->RemoveFilter(filter); }

}  // namespace IPC
