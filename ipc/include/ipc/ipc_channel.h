#ifndef IPC_IPC_CHANNEL_H_
#define IPC_IPC_CHANNEL_H_

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/message_loop.h"
#include "base/weak_ptr.h"
#include "ipc/byte_budget.h"
#include "ipc/ipc_channel_handle.h"
#include "ipc/ipc_message.h"

namespace IPC {

// A named, bidirectional message channel between two processes. The channel
// id names it; the pipe name is derived from the id; on this platform the pipe
// is a Unix stream socket file in the user's runtime folder, with a lock file
// beside it that makes its server end the only one.
class MessageDecoder;

class Channel : public Message::Sender, public base::MessageLoopForIO::Watcher {
 public:
  enum Mode {
    MODE_NONE = 0,
    MODE_SERVER = 1,
    MODE_CLIENT = 2,
  };

  // Bytes read from the socket at a time.
  static constexpr size_t kReadBufferSize = 64 * 1024;
  // A message whose bytes grow past this is refused and fails the channel.
  static constexpr size_t kMaximumMessageSize = 128 * 1024 * 1024;
  // What a queued message costs beyond its storage: the message object, the
  // allocator's headers and its place in the queue.
  static constexpr size_t kQueuedMessageCost = 128;
  // A sender that bounds its own output takes each message from a budget of
  // this size (room for the largest message the channel takes) and refuses
  // the one that would pass it: see SharedBytes::HoldCharge.
  static constexpr size_t kSenderOutputLimit = kMaximumMessageSize + kQueuedMessageCost;
  // Output waiting for peers that no sender's budget holds (what a server
  // routes from one peer to another, replies, hellos), across the process:
  // room for the largest message and as much again. Past it, the channel of
  // the thread that holds the most of it fails, as one whose peer has gone
  // would: peers that do not read cannot pin the process's memory.
  static constexpr size_t kProcessOutputLimit = size_t{2} * kMaximumMessageSize;
  // Bytes received of messages not yet complete, across the process: room
  // for the largest message and as much again.
  static constexpr size_t kProcessPartialLimit = size_t{2} * kMaximumMessageSize;

  // Receives the channel's events on the listener's thread.
  class Listener {
   public:
    virtual ~Listener() {}
    virtual bool OnMessageReceived(const Message& message) = 0;
    virtual void OnChannelConnected(int32_t /*peer_pid*/) {}
    virtual void OnChannelError() {}
    // A connection waits to be accepted and the process has no descriptor
    // left; the channel looks again after kAcceptPauseMs.
    virtual void OnChannelOutOfDescriptors() {}
  };

  // A server end on a pipe that serves in turns gives its peer this long to
  // do its business; a peer still connected then fails the channel.
  static constexpr int kTurnMs = 1000;
  // A peer of such a pipe whose whole hello has not come this long after it
  // was taken fails the channel at once: a silent one cannot hold the turn.
  static constexpr int kHelloMs = 200;
  // Accepting stops this long when the process has no descriptor left.
  static constexpr int kAcceptPauseMs = 100;

  // Creates the socket at once on the calling thread: a server end binds and
  // listens (or takes the handle's shared pipe), a client end connects without
  // waiting. A failure writes the "Unable to create pipe" line to the debug
  // output and makes Connect fail. The hello is queued as the first message.
  Channel(const ChannelHandle& handle, Mode mode, Listener* listener);
  ~Channel() override;

  // Starts watching the socket on the calling thread's IO loop, which then
  // runs all of the channel's work. False when the socket could not be made.
  bool Connect();
  // Closes the socket and drops queued messages. Idempotent.
  void Close();
  void set_listener(Listener* listener) { listener_ = listener; }

  // Queues |message| and writes what the socket takes now. Ownership passes.
  // False (message deleted) once the socket is closed.
  bool Send(Message* message) override;
  // Queues without writing; Flush() then writes the whole batch.
  bool QueueMessage(Message* message);
  void Flush();
  // Runs |done| once the messages queued now have been written to the peer;
  // at once when none are queued, no peer is connected or the channel is
  // closed, and as soon as the channel fails or closes before.
  void NotifyWhenWritten(const base::Closure& done);

  // The peer's process id from its hello, -1 before.
  int32_t peer_pid() const { return peer_pid_; }
  const std::string& pipe_name() const { return pipe_name_; }

  // "<pid>.<counter>.<random>", unique within and across processes.
  static std::string GenerateUniqueRandomChannelID();
  // [prefix "."] unique part "\" secret, the secret a random 1..2147483647.
  static std::string GenerateVerifiedChannelID(const std::string& prefix);

  // The pipe name of |channel_id|: "\\.\pipe\chrome." + the id, or, when the
  // id holds a backslash, + the text before it less its last character. The
  // secret (the int32 after the backslash, else 0) goes to |secret| if given.
  static std::string PipeName(const std::string& channel_id, int32_t* secret);
  // The decimal int32 after the first backslash of |channel_id|; 0 when there
  // is none or it is not a number.
  static int32_t ParseSecret(const std::string& channel_id);

  // The socket file of |pipe_name| in the runtime folder: "pipe." + the part
  // of the name after "\\.\pipe\". With |lock_path|, also its lock file
  // "pipelock." + that part. 0, or the errno that makes the pipe fail
  // (EACCES for an unsafe runtime folder, ENAMETOOLONG).
  static int SocketPathForPipe(const std::string& pipe_name, std::string* socket_path,
                               std::string* lock_path = nullptr);
  // Removes the socket and lock files of every pipe in the runtime folder
  // whose lock nobody holds: what servers that died left behind. Returns the
  // pipes removed.
  static int SweepDeadPipes();
  // The socket address of |pipe_name|; 0 or an errno as above.
  static int SocketAddressForPipe(const std::string& pipe_name, sockaddr_un* addr,
                                  socklen_t* len);

 private:
  // MessageLoopForIO::Watcher.
  void OnFileCanReadWithoutBlocking(int fd) override;
  void OnFileCanWriteWithoutBlocking(int fd) override;

  void CreatePipe();
  int listen_fd() const { return server_pipe_ ? server_pipe_->fd() : -1; }
  // A turn is over: a peer still connected is let go.
  static void OnTurnOver(base::WeakPtr<Channel> channel);
  // The peer taken for a turn has had its time to say hello.
  static void OnHelloDue(base::WeakPtr<Channel> channel);
  // Accepting goes on after a pause for want of descriptors.
  static void OnAcceptPauseOver(base::WeakPtr<Channel> channel);
  bool WatchListen();
  void AcceptConnection();
  // Takes |fd| as the peer connection if its owner is this user.
  bool AdoptPeer(int fd);
  bool ProcessIncomingMessages();
  bool DispatchMessage(const char* data, size_t size, MessageBuffer* whole);
  bool DispatchMessage(const Message& message);
  bool HandleHello(const Message& hello);
  // Writes queued messages until the socket would block; false on error.
  bool ProcessOutgoingMessages();
  // Closes the pipe, drops the output and tells the listener.
  void Fail();
  // Counts |message| in the process's output budget as it enters the queue,
  // or gives it back as it leaves (|entering| false); nothing for output a
  // sender's budget holds. Bytes that several queues share count once: the
  // first queue to take them counts their storage, the last to let them go
  // gives it back.
  void CountOutput(const Message& message, bool entering);
  // Output that a sender bounds on its own budget (SharedBytes::HoldCharge).
  static bool HeldBySender(const Message& message);
  void PushOutput(Message* message);
  // Takes the front message off once it is written; what its sender's budget
  // holds of it goes back through |gives|.
  void PopOutput(ByteBudget::Gives* gives);
  // The process's output budget is passed: the channels of this thread that
  // hold the most of it fail, until it is kept or this one has failed.
  void MakeRoomForOutput();
  // Of the channels that hold output on this thread, the one that holds the
  // most; this one when none holds more.
  Channel* LargestHolderOnThisThread();
  void RegisterHolder();
  void UnregisterHolder();
  // Deletes the queued output; what waited for it to be written runs.
  void DropOutput();
  void RunWrittenCallbacks(bool all);
  void ClosePipe();
  bool WatchPipe(bool for_write);
  static void WriteDebugLine(const std::string& line);
  // The "Unable to create pipe" line for |err|, and for a refused runtime
  // folder the line that says why and how to fix it.
  void WritePipeFailure(int err);

  std::string pipe_name_;
  Mode mode_;
  Listener* listener_;
  int32_t secret_ = 0;
  // A server end with a secret accepts only a peer whose hello carries it.
  bool validate_client_ = false;
  bool waiting_for_hello_ = true;
  int32_t peer_pid_ = -1;

  // The server end's listening pipe.
  scoped_refptr<ServerPipe> server_pipe_;
  bool in_turns_ = false;
  // A server end whose name was held at creation, tried again by Connect.
  bool create_again_ = false;
  int pipe_fd_ = -1;
  // Set once a peer was taken: the pipe never takes another.
  bool peer_taken_ = false;
  // Set by Close or a failure: no more traffic, sends are refused.
  bool closed_ = false;
  bool watching_write_ = false;
  base::MessageLoopForIO::FileDescriptorWatcher listen_watcher_;
  base::MessageLoopForIO::FileDescriptorWatcher pipe_watcher_;

  std::deque<Message*> output_queue_;
  // Bytes of the front message already written.
  size_t front_written_ = 0;
  // What the queued messages that the process's output budget counts keep
  // alive: their storage, the whole storage of the bytes they carry and
  // kQueuedMessageCost each.
  size_t budget_bytes_ = 0;
  // The thread whose channels this one is weighed against, once connected.
  const void* holder_loop_ = nullptr;
  // Messages written since the channel was made.
  uint64_t written_count_ = 0;
  // NotifyWhenWritten callers, each with the written count it waits for.
  std::vector<std::pair<uint64_t, base::Closure>> written_callbacks_;
  std::unique_ptr<MessageDecoder> decoder_;
  // Held only while a wake-up reads (see ProcessIncomingMessages).
  MessageBuffer read_buffer_;
  base::WeakPtrFactory<Channel> weak_factory_{this};
};

}  // namespace IPC

#endif  // IPC_IPC_CHANNEL_H_
