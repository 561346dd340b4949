/*
 * Runs one process-wide event bus. Handlers are connected by event name, Fire queues a named event
 * with its bundle, and a single delivery thread started by Start pops events in order and calls
 * each handler connected to that name. Stop lets the thread drain the queue before it ends; a
 * generation counter retires an older thread when Start runs again. The state, queue and handler
 * lists each have their own lock, and a call lock held around every handler call lets Remove wait
 * out a call in progress.
 */
#include "QmBase/EventGlobal.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// True only on delivery threads. Remove called from inside a handler must skip the call lock,
// which that thread already holds.
thread_local bool t_onDeliveryThread = false;

struct Connection {
  uint64_t id;
  DM::DMDelegate handler;
};

struct Pending {
  std::string name;
  Bundle bundle;
};

class Bus {
 public:
  static Bus& Get() {
    // Built on first use and never destroyed, so that handlers and late
    // callers at process exit never meet a destroyed bus.
    static Bus* bus = new Bus;
    return *bus;
  }

  // Returns at once if a thread runs and is not stopping. Otherwise it bumps the generation so any
  // old thread leaves its wait, and starts a new thread that takes over the remaining queue. It
  // then joins the old thread outside the state lock, or detaches it when called from that
  // thread's own handler, since a thread cannot join itself.
  bool Start() {
    std::thread previous;
    {
      std::lock_guard<std::mutex> lock(m_stateLock);
      if (m_thread.joinable() && !m_stopping) return true;
      previous = std::move(m_thread);  // a thread stopped from one of its own handlers
      uint64_t generation;
      {
        std::lock_guard<std::mutex> q(m_queueLock);
        generation = ++m_generation;
        m_running = true;
        m_stopping = false;
      }
      m_queueCv.notify_all();
      m_thread = std::thread(&Bus::Run, this, generation);
    }
    if (previous.joinable()) {
      if (previous.get_id() == std::this_thread::get_id())
        previous.detach();
      else
        previous.join();
    }
    return true;
  }

  // Once m_running is cleared, Fire refuses events, but the thread still delivers everything
  // already queued before it exits.
  void Stop() {
    std::thread stopping;
    {
      std::lock_guard<std::mutex> lock(m_stateLock);
      if (!m_thread.joinable()) return;
      {
        std::lock_guard<std::mutex> q(m_queueLock);
        m_running = false;  // no new events from now on
        m_stopping = true;
      }
      m_queueCv.notify_all();
      // Called from a handler: the thread ends once the queue is drained and
      // is joined by the next Start or Stop.
      if (m_thread.get_id() == std::this_thread::get_id()) return;
      stopping = std::move(m_thread);
    }
    stopping.join();
  }

  // Refuses an empty name, an invalid handler or one already in that name's list. An in-range
  // position inserts before that index; for example, [A,B] with C at 1 gives [A,C,B]. A negative
  // or too-large position appends.
  bool Connect(const std::string& name, const DM::DMDelegate& handler, int position) {
    if (name.empty() || !handler.IsValid()) return false;
    std::lock_guard<std::mutex> lock(m_handlersLock);
    std::vector<Connection>& list = m_handlers[name];
    for (const Connection& c : list) {
      if (c.handler == handler) return false;
    }
    Connection c{++m_nextId, handler};
    if (position < 0 || static_cast<size_t>(position) >= list.size())
      list.push_back(c);
    else
      list.insert(list.begin() + position, c);
    return true;
  }

  // Returns false while the bus is not running; otherwise the event waits for the delivery thread,
  // and handlers run later on that thread, not here.
  bool Fire(const std::string& name, const Bundle& bundle) {
    {
      std::lock_guard<std::mutex> q(m_queueLock);
      if (!m_running) return false;
      m_queue.push_back(Pending{name, bundle});
    }
    m_queueCv.notify_one();
    return true;
  }

  // Drops matching connections under every name. Briefly taking the call lock then blocks until a
  // handler already running returns, so the object is no longer in use afterwards.
  void Remove(const void* object) {
    if (!object) return;
    {
      std::lock_guard<std::mutex> lock(m_handlersLock);
      for (auto& entry : m_handlers) {
        std::vector<Connection>& list = entry.second;
        for (auto it = list.begin(); it != list.end();) {
          if (it->handler.GetObject() == object)
            it = list.erase(it);
          else
            ++it;
        }
      }
    }
    // Wait for a call that started before the removal.
    if (!t_onDeliveryThread) {
      std::lock_guard<std::mutex> call(m_callLock);
    }
  }

 private:
  void Run(uint64_t generation) {
    t_onDeliveryThread = true;
    for (;;) {
      Pending event;
      {
        std::unique_lock<std::mutex> q(m_queueLock);
        // Wakes for a new event, a stop or a newer generation. A stopped thread breaks only once
        // the queue is empty.
        m_queueCv.wait(q, [&] { return !m_queue.empty() || !m_running || generation != m_generation; });
        if (generation != m_generation) break;  // a newer thread took over
        if (m_queue.empty()) break;             // stopped and drained
        event = std::move(m_queue.front());
        m_queue.pop_front();
      }
      Deliver(event);
    }
  }

  // Snapshots the ids first, then looks each id up again just before its call. A handler removed
  // meanwhile is skipped, and handlers run without the handlers lock, so they may connect or
  // remove.
  void Deliver(const Pending& event) {
    std::vector<uint64_t> ids;
    {
      std::lock_guard<std::mutex> lock(m_handlersLock);
      auto it = m_handlers.find(event.name);
      if (it == m_handlers.end()) return;
      for (const Connection& c : it->second) ids.push_back(c.id);
    }
    EventSender sender{event.name};
    for (uint64_t id : ids) {
      std::lock_guard<std::mutex> call(m_callLock);
      DM::DMDelegate handler;
      {
        // Still connected? A removal since the snapshot wins.
        std::lock_guard<std::mutex> lock(m_handlersLock);
        auto it = m_handlers.find(event.name);
        if (it == m_handlers.end()) return;
        for (const Connection& c : it->second) {
          if (c.id == id) handler = c.handler;
        }
      }
      if (handler.IsValid()) handler(sender, event.bundle);
    }
  }

  std::mutex m_stateLock;  // start and stop
  std::thread m_thread;

  std::mutex m_queueLock;
  std::condition_variable m_queueCv;
  std::deque<Pending> m_queue;
  bool m_running = false;
  bool m_stopping = false;
  uint64_t m_generation = 0;

  std::mutex m_handlersLock;
  std::map<std::string, std::vector<Connection>> m_handlers;
  uint64_t m_nextId = 0;

  std::mutex m_callLock;  // held while one handler runs
};

}  // namespace

bool EventGlobal::initEvent(int) { return Bus::Get().Start(); }
void EventGlobal::uninitEvent(int) { Bus::Get().Stop(); }
bool EventGlobal::connectEvent(const std::string& name, const DM::DMDelegate& handler, int position) {
  return Bus::Get().Connect(name, handler, position);
}
bool EventGlobal::fireEvent(const std::string& name) { return Bus::Get().Fire(name, Bundle()); }
bool EventGlobal::fireEvent(const std::string& name, const Bundle& bundle) { return Bus::Get().Fire(name, bundle); }
void EventGlobal::removeEventIfThis(const void* object) { Bus::Get().Remove(object); }
