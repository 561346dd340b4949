// Prints the stream decoder's throughput against memcpy of the same chunks,
// and channel throughput (server end to client end, one process) against a
// raw socket pair written with one send per message.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChannelMsg_RoutingMessage.h"
#include "IPC_ChannelClient.h"
#include "IPC_ChannelService.h"
#include "IPC_ThreadEnviroment.h"
#include "IPC_ThreadId.h"
#include "base/bind.h"
#include "base/location.h"
#include "ipc/message_decoder.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The payload is bytes copies of 'x'. The message is made with new; BenchDecoder and
// BenchRawSocket free theirs through std::unique_ptr.
ChannelMsg_RoutingMessage* Routing(size_t bytes) {
  ChannelMsg_RoutingData data;
  data.m_vecData.assign(bytes, 'x');
  data.m_iTag = IPC_MSG_TAG_USER;
  return new ChannelMsg_RoutingMessage(10000, data);
}

void BenchDecoder(int messages) {
  std::string stream;
  // Payloads cycle through 3..202 bytes by i % 200, and the serialized messages are concatenated
  // into one byte stream.
  for (int i = 0; i < messages; ++i) {
    std::unique_ptr<ChannelMsg_RoutingMessage> m(Routing(3 + i % 200));
    stream.append(m->data(), m->size());
  }
  // Fixed 4096-byte chunks cut through messages, so the decoder must carry partial messages from
  // one Feed call to the next.
  const size_t kChunk = 4096;
  const int kRounds = 20;
  std::vector<char> sink(kChunk);

  Clock::time_point t0 = Clock::now();
  size_t copied = 0;
  for (int r = 0; r < kRounds; ++r)
    for (size_t pos = 0; pos < stream.size(); pos += kChunk) {
      size_t n = std::min(kChunk, stream.size() - pos);
      std::memcpy(sink.data(), stream.data() + pos, n);
      // The last copied byte feeds a value that is printed, so the copies have an observable use.
      copied += static_cast<unsigned char>(sink[n - 1]);
    }
  double copy_s = Seconds(t0);

  t0 = Clock::now();
  size_t decoded = 0;
  for (int r = 0; r < kRounds; ++r) {
    // A fresh decoder each round starts at a message boundary with no bytes left over from the
    // previous round.
    IPC::MessageDecoder decoder;
    for (size_t pos = 0; pos < stream.size(); pos += kChunk) {
      decoder.Feed(stream.data() + pos, std::min(kChunk, stream.size() - pos),
                   [&](const char*, size_t, IPC::MessageBuffer*) { return ++decoded, true; });
    }
  }
  double decode_s = Seconds(t0);
  // Both loops pass the same bytes kRounds times, so one MiB figure serves both throughputs.
  double mb = double(stream.size()) * kRounds / (1024 * 1024);
  // copy_s / decode_s is the decoder's throughput over memcpy's. Example: 0.01 s against 0.05 s
  // gives a ratio of 0.20.
  std::printf("decoder: %zu messages, %.1f MiB/s; memcpy baseline %.1f MiB/s; ratio %.2f (%zu)\n",
              decoded, mb / decode_s, mb / copy_s, copy_s / decode_s, copied % 2);
}

// Counts routing messages on the client end's IO thread.
class CountingFilter : public IPC::ChannelProxy::MessageFilter {
 public:
  explicit CountingFilter(int expected) : expected_(expected) {}
  bool OnMessageReceived(const IPC::Message& m) override {
    // Messages of other types return false and are not counted.
    if (m.type() != CHANNELMSG_ROUTING) return false;
    // count_ is atomic, so it is raised without the lock. The lock is taken only for the notify,
    // so it cannot fall between Wait's predicate check and its sleep.
    if (++count_ == expected_) {
      std::lock_guard<std::mutex> hold(lock_);
      done_.notify_all();
    }
    return true;
  }
  bool Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    // Returns false if not all expected messages arrive within 60 seconds. The predicate also
    // covers spurious wakeups.
    return done_.wait_for(hold, std::chrono::seconds(60), [&] { return count_ >= expected_; });
  }

 private:
  // A private destructor means the filter can only be destroyed through its reference count, as
  // scoped_refptr does here.
  ~CountingFilter() override {}
  const int expected_;
  std::atomic<int> count_{0};
  std::mutex lock_;
  std::condition_variable done_;
};

double BenchChannel(int messages) {
  scoped_refptr<IPC_ThreadEnviroment> env(new IPC_ThreadEnviroment);
  env->Init();
  // The process id in the name keeps concurrent runs from sharing a channel.
  const std::string name = "bench_wire." + std::to_string(getpid());
  scoped_refptr<IPC_ChannelService> server;
  scoped_refptr<IPC_ChannelClient> client;
  scoped_refptr<CountingFilter> counter(new CountingFilter(messages));
  bool ok = false;
  IPC_ThreadEnviroment::PostTaskAndWait(THREAD_MAIN, FROM_HERE, base::Bind([&] {
                                          server = new IPC_ChannelService;
                                          server->Init(name);
                                          client = new IPC_ChannelClient;
                                          ok = client->Init(name);
                                          // When the client does not connect, ok stays false,
                                          // timing is skipped and the result stays -1.
                                          if (ok) client->AddFilter(counter.get());
                                        }),
                                        30000);
  double seconds = -1;
  if (ok) {
    // The clock starts before the send task is posted, so the hop to MainThread is included.
    Clock::time_point t0 = Clock::now();
    IPC_ThreadEnviroment::PostTask(THREAD_MAIN, FROM_HERE, base::Bind([&] {
                                     for (int i = 0; i < messages; ++i) server->Send(Routing(3));
                                   }));
    // On timeout, seconds stays -1 and main reports a failure.
    if (counter->Wait()) seconds = Seconds(t0);
  }
  // The references are dropped in a MainThread task, like the one that made them, before the
  // threads stop.
  IPC_ThreadEnviroment::PostTaskAndWait(THREAD_MAIN, FROM_HERE, base::Bind([&] {
                                          client = nullptr;
                                          server = nullptr;
                                        }),
                                        30000);
  env->Stop();
  return seconds;
}

double BenchRawSocket(int messages) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
  std::unique_ptr<ChannelMsg_RoutingMessage> m(Routing(3));
  Clock::time_point t0 = Clock::now();
  // recv may split or merge messages, and the decoder reassembles them. The loop also ends when
  // the socket reports an error or end of stream.
  std::thread reader([&] {
    IPC::MessageDecoder decoder;
    std::vector<char> buf(64 * 1024);
    int seen = 0;
    while (seen < messages) {
      ssize_t n = recv(fds[1], buf.data(), buf.size(), 0);
      if (n <= 0) break;
      decoder.Feed(buf.data(), size_t(n), [&](const char*, size_t, IPC::MessageBuffer*) { return ++seen, true; });
    }
  });
  // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE.
  for (int i = 0; i < messages; ++i) send(fds[0], m->data(), m->size(), MSG_NOSIGNAL);
  reader.join();
  double s = Seconds(t0);
  close(fds[0]);
  close(fds[1]);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int messages = argc > 1 ? std::atoi(argv[1]) : 200000;
  if (messages <= 0) messages = 200000;
  BenchDecoder(messages);
  double channel_s = BenchChannel(messages);
  double raw_s = BenchRawSocket(messages);
  // Either benchmark returns -1 on failure, and that fails the whole run.
  if (channel_s <= 0 || raw_s <= 0) {
    std::printf("channel: failed\n");
    return 1;
  }
  // raw_s / channel_s is the channel's message rate over the raw socket's, so a ratio above 1
  // means the channel is faster.
  std::printf(
      "channel: %d routing messages of 36 bytes, %.0f msg/s; raw socket, one send per message, "
      "%.0f msg/s; ratio %.2f\n",
      messages, messages / channel_s, messages / raw_s, raw_s / channel_s);
  return 0;
}
