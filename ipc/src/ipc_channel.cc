// The channel over a Unix stream socket file in the runtime folder.
#include "ipc/ipc_channel.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <string>
#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "base/lock.h"
#include "ipc/byte_budget.h"
#include "ipc/memory_trim.h"
#include "ipc/message_decoder.h"
#include "ipc/shared_bytes.h"

namespace IPC {

namespace {

// Messages gathered into one write.
constexpr size_t kMaxWriteBatch = 64;
// Socket reads per readiness notification.
constexpr int kMaxReadsPerWakeup = 16;
// A message missing at least this many bytes is read into its own buffer.
constexpr size_t kDirectReadMin = 16 * 1024;

void CloseFd(int* fd) {
  if (*fd >= 0) {
    ::close(*fd);
    *fd = -1;
  }
}

// A broken connection, as opposed to a fault worth a debug line.
bool IsBrokenPipe(int err) { return err == EPIPE || err == ECONNRESET || err == ENOTCONN; }

// The connected channels with the thread each runs on, so that the one that
// holds the most output on a thread can be found there.
struct OutputHolders {
  static OutputHolders& Get() {
    static OutputHolders* holders = new OutputHolders;  // never destroyed
    return *holders;
  }
  base::Lock lock;
  std::vector<std::pair<Channel*, const void*>> channels;
};

}  // namespace

Channel::Channel(const ChannelHandle& handle, Mode mode, Listener* listener)
    : mode_(mode),
      listener_(listener),
      decoder_(new MessageDecoder(kMaximumMessageSize)) {
  pipe_name_ = PipeName(handle.name, &secret_);
  if (mode_ == MODE_SERVER) {
    server_pipe_ = handle.pipe ? handle.pipe.get() : new ServerPipe(pipe_name_, false);
    in_turns_ = server_pipe_->serves_in_turns();
  }
  validate_client_ = mode_ == MODE_SERVER && secret_ != 0;
  CreatePipe();

  // The hello goes first in each direction.
  Message* hello =
      new Message(Message::MSG_ROUTING_NONE, Message::HELLO_MESSAGE_TYPE, Message::PRIORITY_NORMAL);
  hello->WriteInt(static_cast<int>(getpid()));
  if (mode_ == MODE_CLIENT && secret_ != 0) hello->WriteInt(secret_);
  PushOutput(hello);
}

Channel::~Channel() { Close(); }

void Channel::WriteDebugLine(const std::string& line) {
  std::string text = line;
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  ssize_t unused = ::write(STDERR_FILENO, text.data(), text.size());
  (void)unused;
}

void Channel::CreatePipe() {
  int err = 0;
  if (mode_ == MODE_SERVER) {
    err = server_pipe_->Open();
    if (err == EADDRINUSE) {
      // The name may belong to a channel of ours whose close is still queued
      // on the IO thread; Connect runs after it and tries once more.
      create_again_ = true;
      return;
    }
  } else {
    sockaddr_un addr;
    socklen_t len = 0;
    err = SocketAddressForPipe(pipe_name_, &addr, &len);
    int fd = err ? -1 : ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (!err && fd < 0) err = errno;
    if (fd >= 0) {
      // A client does not wait: an absent, refused or full pipe fails at once.
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        err = errno;
        ::close(fd);
      } else if (!AdoptPeer(fd)) {
        err = EACCES;
      }
    }
  }
  if (err) WritePipeFailure(err);
}

void Channel::WritePipeFailure(int err) {
  WriteDebugLine("Unable to create pipe \"" + pipe_name_ + "\" in " +
                 (mode_ == MODE_SERVER ? "server" : "client") + " mode. Error :" +
                 std::to_string(err));
  // A refused runtime folder stops every pipe, whatever error it gives
  // (EACCES for a folder that is not private, the errno of the mkdir for one
  // that cannot be made): say which folder, why and how to fix it, once while
  // it stays the same (a client's retries and every worker would repeat it).
  const std::string problem = objns::RuntimeFolderProblem();
  if (problem.empty()) return;
  static std::mutex said_lock;
  static auto* said = new std::string();  // outlives the exit-time destructors
  {
    std::lock_guard<std::mutex> hold(said_lock);
    if (*said == problem) return;
    *said = problem;
  }
  WriteDebugLine(problem);
}

bool Channel::AdoptPeer(int fd) {
  ucred cred;
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
    ::close(fd);
    return false;
  }
  pipe_fd_ = fd;
  peer_taken_ = true;
  return true;
}

bool Channel::Connect() {
  if (closed_) return false;
  base::MessageLoopForIO* loop = base::MessageLoopForIO::current();
  // A channel that cannot connect takes no messages either.
  if (!loop) {
    Close();
    return false;
  }
  RegisterHolder();
  if (mode_ == MODE_SERVER) {
    if (create_again_) {
      create_again_ = false;
      if (int err = server_pipe_->Open()) WritePipeFailure(err);
    }
    if (!WatchListen()) {
      Close();
      return false;
    }
    // A peer already waiting in the backlog is taken when the watch fires.
    return true;
  }
  if (pipe_fd_ < 0 || !WatchPipe(false)) {
    Close();
    return false;
  }
  if (!ProcessOutgoingMessages()) {
    // Reported by the caller as a failed connect would be; report it here.
    Fail();
  }
  return true;
}

bool Channel::WatchListen() {
  base::MessageLoopForIO* loop = base::MessageLoopForIO::current();
  const int fd = listen_fd();
  return loop && fd >= 0 &&
         loop->WatchFileDescriptor(fd, true, base::MessageLoopForIO::WATCH_READ, &listen_watcher_,
                                   this);
}

bool Channel::WatchPipe(bool for_write) {
  base::MessageLoopForIO* loop = base::MessageLoopForIO::current();
  if (!loop || pipe_fd_ < 0) return false;
  pipe_watcher_.StopWatchingFileDescriptor();
  watching_write_ = for_write;
  return loop->WatchFileDescriptor(
      pipe_fd_, true,
      for_write ? base::MessageLoopForIO::WATCH_READ_WRITE : base::MessageLoopForIO::WATCH_READ,
      &pipe_watcher_, this);
}

void Channel::AcceptConnection() {
  const int listen = listen_fd();
  while (listen >= 0 && !closed_) {
    int fd = ::accept4(listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) {
        // The connection stays in the backlog; looking again at once would
        // only spin.
        listen_watcher_.StopWatchingFileDescriptor();
        base::MessageLoopForIO::current()->PostDelayedTask(
            FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC::Channel::AcceptConnection"),
            base::Bind(&Channel::OnAcceptPauseOver, weak_factory_.GetWeakPtr()), kAcceptPauseMs);
        if (listener_) listener_->OnChannelOutOfDescriptors();
      }
      return;
    }
    if (peer_taken_) {
      // One instance: a further client is turned away at once, as a busy pipe.
      ::close(fd);
      continue;
    }
    if (!AdoptPeer(fd)) {
      Fail();
      return;
    }
    if (in_turns_) {
      // The rest of the backlog waits for the channels after this one, and
      // this peer gets its turn only; one that does not even say hello
      // loses it early.
      listen_watcher_.StopWatchingFileDescriptor();
      base::MessageLoopForIO* loop = base::MessageLoopForIO::current();
      loop->PostDelayedTask(FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC::Channel::AcceptConnection"),
                            base::Bind(&Channel::OnHelloDue, weak_factory_.GetWeakPtr()),
                            kHelloMs);
      loop->PostDelayedTask(FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC::Channel::AcceptConnection"),
                            base::Bind(&Channel::OnTurnOver, weak_factory_.GetWeakPtr()), kTurnMs);
    }
    if (!WatchPipe(false)) {
      Fail();
      return;
    }
    if (!ProcessOutgoingMessages()) {
      Fail();
      return;
    }
    if (in_turns_) return;
  }
}

void Channel::OnTurnOver(base::WeakPtr<Channel> channel) {
  Channel* self = channel.get();
  if (self && !self->closed_ && self->pipe_fd_ >= 0) self->Fail();
}

void Channel::OnHelloDue(base::WeakPtr<Channel> channel) {
  Channel* self = channel.get();
  if (!self || self->closed_ || self->pipe_fd_ < 0 || !self->waiting_for_hello_) return;
  // A hello that has come but not been read yet counts.
  if (!self->ProcessIncomingMessages()) {
    if (!self->closed_) self->Fail();
    return;
  }
  if (!self->closed_ && self->pipe_fd_ >= 0 && self->waiting_for_hello_) self->Fail();
}

void Channel::OnAcceptPauseOver(base::WeakPtr<Channel> channel) {
  Channel* self = channel.get();
  if (!self || self->closed_ || (self->peer_taken_ && self->in_turns_)) return;
  if (!self->WatchListen()) self->Fail();
}

void Channel::OnFileCanReadWithoutBlocking(int fd) {
  if (fd != pipe_fd_ && fd == listen_fd()) {
    AcceptConnection();
    return;
  }
  if (fd != pipe_fd_) return;
  if (!ProcessIncomingMessages() && !closed_) Fail();
}

void Channel::OnFileCanWriteWithoutBlocking(int fd) {
  if (fd != pipe_fd_) return;
  if (!ProcessOutgoingMessages()) Fail();
}

bool Channel::ProcessIncomingMessages() {
  auto sink = [this](const char* data, size_t size, MessageBuffer* whole) {
    return DispatchMessage(data, size, whole);
  };
  MemoryTrim::NoteActivityOnThisLoop();
  // The read buffer is taken from the kept blocks for a wake-up's reads and
  // given back once a read has found the socket empty (it never holds a
  // partial message: the decoder copies those), so that a quiet channel
  // holds no read buffer. Kept while a busy peer has more to read.
  auto done = [this](bool result) {
    read_buffer_.release();
    return result;
  };
  // The watch is level-triggered: a busy peer gets a bounded share of the IO
  // thread per wake-up and the rest on the next one.
  for (int reads = 0; reads < kMaxReadsPerWakeup && pipe_fd_ >= 0; ++reads) {
    // What the messages of one read post to other threads goes in batches;
    // the last leaves before the next read, so that a big message read in
    // many pieces reaches its thread as soon as it is whole.
    base::ScopedPostBatch batch;
    // The rest of a big message is read straight into its own buffer.
    size_t room = 0;
    char* direct = decoder_->DirectSpace(kDirectReadMin, &room);
    if (!direct) read_buffer_.reserve(kReadBufferSize);
    const size_t wanted = direct ? room : kReadBufferSize;
    ssize_t n = ::recv(pipe_fd_, direct ? direct : read_buffer_.data(), wanted, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return done(true);
      if (!IsBrokenPipe(errno)) WriteDebugLine("pipe error: " + std::to_string(errno));
      return done(false);
    }
    if (n == 0) return done(false);  // the peer has gone
    MessageDecoder::Result result =
        direct ? decoder_->CommitDirect(static_cast<size_t>(n), sink)
               : decoder_->Feed(read_buffer_.data(), static_cast<size_t>(n), sink);
    if (result == MessageDecoder::RESULT_TOO_BIG) {
      WriteDebugLine("IPC message is too big");
      return done(false);
    }
    if (result == MessageDecoder::RESULT_OVER_BUDGET) {
      WriteDebugLine("IPC messages held incomplete are over " +
                     std::to_string(ByteBudget::PartialInput().limit()) + " bytes");
      return done(false);
    }
    if (result == MessageDecoder::RESULT_STOPPED) return done(!closed_ && pipe_fd_ >= 0);
    if (static_cast<size_t>(n) < wanted) {
      // A short read took all the socket held: asking again would only hear
      // EAGAIN, and the watch fires when more comes.
      return done(!closed_);
    }
  }
  if (pipe_fd_ < 0) return done(!closed_);
  return !closed_;
}

bool Channel::DispatchMessage(const char* data, size_t size, MessageBuffer* whole) {
  if (whole) {
    // A message that filled a buffer of its own: what keeps its bytes keeps
    // them where they were read.
    Message message(scoped_refptr<SharedBytes>(new SharedBytes(std::move(*whole))));
    return DispatchMessage(message);
  }
  // Read where it lies in the read buffer; what keeps its bytes copies them.
  Message message(MessageBuffer::Borrow(data, size));
  return DispatchMessage(message);
}

bool Channel::DispatchMessage(const Message& message) {
  if (message.routing_id() == Message::MSG_ROUTING_NONE &&
      message.type() == Message::HELLO_MESSAGE_TYPE) {
    return HandleHello(message);
  }
  if (validate_client_ && waiting_for_hello_) {
    // A validating end takes nothing before the peer's hello.
    Fail();
    return false;
  }
  if (listener_) listener_->OnMessageReceived(message);
  return !closed_ && pipe_fd_ >= 0;
}

bool Channel::HandleHello(const Message& hello) {
  PickleIterator iter(hello);
  int pid = -1;
  if (!iter.ReadInt(&pid)) pid = -1;
  if (validate_client_) {
    int secret = -1;
    if (!iter.ReadInt(&secret)) secret = -1;
    if (secret != secret_) {
      Fail();
      return false;
    }
  }
  validate_client_ = false;
  waiting_for_hello_ = false;
  peer_pid_ = pid;
  if (listener_) listener_->OnChannelConnected(pid);
  return !closed_ && pipe_fd_ >= 0;
}

bool Channel::QueueMessage(Message* message) {
  if (closed_) {
    delete message;
    return false;
  }
  PushOutput(message);
  // A sender's own output never fails a channel: its sender bounds it.
  if (ByteBudget::Output().over() && !HeldBySender(*message)) MakeRoomForOutput();
  return true;
}

bool Channel::HeldBySender(const Message& message) {
  const SharedBytes* shared = message.shared_bytes();
  return shared && shared->charged();
}

void Channel::CountOutput(const Message& message, bool entering) {
  if (HeldBySender(message)) return;
  const SharedBytes* shared = message.shared_bytes();
  const size_t own = message.capacity() + kQueuedMessageCost;
  const size_t kept = own + (shared ? shared->held_size() : 0);
  budget_bytes_ = entering ? budget_bytes_ + kept : budget_bytes_ - kept;
  size_t counted = own;
  // Bytes that several queues share, as a broadcast's, are held once.
  if (shared && (entering ? shared->EnterQueue() : shared->LeaveQueue()))
    counted += shared->held_size();
  if (entering)
    ByteBudget::Output().Add(counted);
  else
    ByteBudget::Output().Give(counted);
}

void Channel::PushOutput(Message* message) {
  output_queue_.push_back(message);
  CountOutput(*message, true);
}

void Channel::PopOutput(ByteBudget::Gives* gives) {
  Message* front = output_queue_.front();
  output_queue_.pop_front();
  CountOutput(*front, false);
  front->PassCharge(gives);
  front_written_ = 0;
  ++written_count_;
  delete front;
}

void Channel::DropOutput() {
  ByteBudget::Gives gives;
  for (Message* m : output_queue_) {
    CountOutput(*m, false);
    m->PassCharge(&gives);
    delete m;
  }
  output_queue_.clear();
  front_written_ = 0;
  RunWrittenCallbacks(true);
}

void Channel::MakeRoomForOutput() {
  ByteBudget& budget = ByteBudget::Output();
  while (budget.over()) {
    // Usually a peer that does not read; readers hold little.
    Channel* largest = LargestHolderOnThisThread();
    WriteDebugLine("IPC output waiting for peers is over " + std::to_string(budget.limit()) +
                   " bytes");
    largest->Fail();
    if (largest == this) return;
  }
}

Channel* Channel::LargestHolderOnThisThread() {
  // Only the channels of this thread are weighed: their counts are this
  // thread's to read, and their failure its to run.
  const void* loop = base::MessageLoop::current();
  Channel* largest = this;
  OutputHolders& holders = OutputHolders::Get();
  base::AutoLock hold(holders.lock);
  for (const auto& entry : holders.channels)
    if (entry.second == loop && entry.first->budget_bytes_ > largest->budget_bytes_)
      largest = entry.first;
  return largest;
}

void Channel::RegisterHolder() {
  if (holder_loop_) return;
  holder_loop_ = base::MessageLoop::current();
  OutputHolders& holders = OutputHolders::Get();
  base::AutoLock hold(holders.lock);
  holders.channels.emplace_back(this, holder_loop_);
}

void Channel::UnregisterHolder() {
  if (!holder_loop_) return;
  holder_loop_ = nullptr;
  OutputHolders& holders = OutputHolders::Get();
  base::AutoLock hold(holders.lock);
  for (auto it = holders.channels.begin(); it != holders.channels.end(); ++it) {
    if (it->first == this) {
      *it = holders.channels.back();
      holders.channels.pop_back();
      return;
    }
  }
}

void Channel::NotifyWhenWritten(const base::Closure& done) {
  if (closed_ || pipe_fd_ < 0 || output_queue_.empty()) {
    done.Run();
    return;
  }
  written_callbacks_.emplace_back(written_count_ + output_queue_.size(), done);
}

void Channel::RunWrittenCallbacks(bool all) {
  if (written_callbacks_.empty()) return;
  std::vector<std::pair<uint64_t, base::Closure>> waiting;
  waiting.swap(written_callbacks_);
  for (auto& entry : waiting) {
    if (all || entry.first <= written_count_)
      entry.second.Run();
    else
      written_callbacks_.push_back(std::move(entry));
  }
}

void Channel::Flush() {
  if (closed_ || pipe_fd_ < 0 || watching_write_) return;
  if (!ProcessOutgoingMessages()) Fail();
}

bool Channel::Send(Message* message) {
  if (!QueueMessage(message)) return false;
  if (pipe_fd_ < 0 || watching_write_) return true;
  if (!ProcessOutgoingMessages()) {
    Fail();
    return false;
  }
  return true;
}

bool Channel::ProcessOutgoingMessages() {
  MemoryTrim::NoteActivityOnThisLoop();
  // What the senders of the messages written took of their budgets goes
  // back in one step each, as the call ends.
  ByteBudget::Gives gives;
  while (!output_queue_.empty() && pipe_fd_ >= 0) {
    // Each message is one run of bytes, or three when it carries shared ones.
    iovec iov[kMaxWriteBatch * 3];
    size_t count = 0;
    size_t messages = 0;
    for (auto it = output_queue_.begin(); it != output_queue_.end() && messages < kMaxWriteBatch;
         ++it, ++messages) {
      const char* run[3];
      size_t length[3];
      const int runs = (*it)->WireRuns(run, length);
      size_t skip = messages == 0 ? front_written_ : 0;
      for (int r = 0; r < runs; ++r) {
        if (skip >= length[r]) {
          skip -= length[r];
          continue;
        }
        iov[count].iov_base = const_cast<char*>(run[r]) + skip;
        iov[count].iov_len = length[r] - skip;
        ++count;
        skip = 0;
      }
    }
    msghdr msg = {};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    ssize_t n = ::sendmsg(pipe_fd_, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Wait until the socket takes more.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return watching_write_ || WatchPipe(true);
      if (!IsBrokenPipe(errno)) WriteDebugLine("pipe error: " + std::to_string(errno));
      return false;
    }
    size_t written = static_cast<size_t>(n);
    while (written > 0 && !output_queue_.empty()) {
      size_t left = output_queue_.front()->wire_size() - front_written_;
      if (written < left) {
        front_written_ += written;
        written = 0;
        break;
      }
      written -= left;
      PopOutput(&gives);
    }
    RunWrittenCallbacks(false);
  }
  if (watching_write_ && output_queue_.empty()) return WatchPipe(false);
  return true;
}

void Channel::Fail() {
  ClosePipe();
  closed_ = true;
  // Nothing is written once the pipe is closed.
  DropOutput();
  if (listener_) listener_->OnChannelError();
}

void Channel::ClosePipe() {
  UnregisterHolder();
  listen_watcher_.StopWatchingFileDescriptor();
  pipe_watcher_.StopWatchingFileDescriptor();
  watching_write_ = false;
  // A pipe of its own closes with the last reference; a shared one stays
  // bound for the next channel on the name.
  server_pipe_ = nullptr;
  create_again_ = false;
  CloseFd(&pipe_fd_);
  decoder_->Reset();
}

void Channel::Close() {
  ClosePipe();
  closed_ = true;
  DropOutput();
}

}  // namespace IPC
