#ifndef IPC_SRC_SYNC_WAIT_H_
#define IPC_SRC_SYNC_WAIT_H_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/message_loop.h"
#include "base/time.h"
#include "base/waitable_event.h"
#include "ipc/ipc_message.h"

namespace IPC {
namespace internal {

// Waits on |cv| until |done()|, the shutdown event, or |timeout| (none when
// null; one not positive has passed already), with |lock| held except while
// it sleeps. The shutdown event is looked at every few milliseconds, as it
// cannot wake the condition variable itself. True when |done()|.
template <typename Done>
bool WaitForReply(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Done done,
                  base::WaitableEvent* shutdown_event, const base::TimeDelta* timeout) {
  using Clock = std::chrono::steady_clock;
  const bool bounded = timeout != nullptr;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::microseconds(bounded ? timeout->InMicroseconds() : 0);
  const std::chrono::milliseconds slice(10);
  while (!done()) {
    if (shutdown_event && shutdown_event->IsSignaled()) return false;
    if (bounded) {
      Clock::time_point now = Clock::now();
      if (now >= deadline) return false;
      cv.wait_for(lock, std::min<Clock::duration>(slice, deadline - now));
    } else {
      cv.wait_for(lock, slice);
    }
  }
  return true;
}

// Waits as WaitForReply does for |pending| (a record with |done| and
// |result|) that is listed in |list|, which |mutex| guards. Called without
// |mutex| held: the request may still wait in this thread's batch of posts,
// which goes out first, under no lock. A wait that ends without the reply
// takes it off the list. Gives the reply's result, or false.
template <typename List, typename Pending>
bool WaitForPendingReply(std::mutex& mutex, std::condition_variable& cv, List& list,
                         const std::shared_ptr<Pending>& pending,
                         base::WaitableEvent* shutdown_event, const base::TimeDelta* timeout) {
  base::ScopedPostBatch::Flush();
  std::unique_lock<std::mutex> lock(mutex);
  if (WaitForReply(lock, cv, [&] { return pending->done; }, shutdown_event, timeout))
    return pending->result;
  auto it = std::find(list.begin(), list.end(), pending);
  if (it != list.end()) list.erase(it);
  return false;
}

// Hands the reply |message| to the waiter of |pending|, which the caller has
// just taken off its list, and wakes it. Called with the list's mutex held:
// a waiter whose time is up takes its record off the list under it and then
// returns, so the result must be in the record before the mutex goes.
template <typename Pending>
void DeliverReply(Pending* pending, const Message& message, std::condition_variable& cv) {
  if (!message.is_reply_error() && pending->deserializer)
    pending->result = pending->deserializer->SerializeOutputParameters(message);
  pending->done = true;
  cv.notify_all();
}

// Ends every wait listed in |list|, which |mutex| guards, with false. The
// records are let go once |mutex| is released.
template <typename List>
void CancelPendingReplies(std::mutex& mutex, std::condition_variable& cv, List& list) {
  List cancelled;
  std::lock_guard<std::mutex> hold(mutex);
  for (const auto& p : list) {
    p->done = true;
    p->result = false;
  }
  cancelled.swap(list);
  cv.notify_all();
}

}  // namespace internal
}  // namespace IPC

#endif  // IPC_SRC_SYNC_WAIT_H_
