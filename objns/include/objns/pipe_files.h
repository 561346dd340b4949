#ifndef OBJNS_PIPE_FILES_H_
#define OBJNS_PIPE_FILES_H_

// A pipe's files in the runtime folder, for the IPC library and the
// project's tools alike, and the process that listens on it.
//
// The pipe "\\.\pipe\" + part is the socket file "pipe." + part in the
// runtime folder, with its lock file "pipelock." + part beside it (the part
// encoded as EncodeName does); a server end holds the lock while it lives.

#include <sys/types.h>

#include <string>

namespace objns {

extern const char kPipeSocketPrefix[];  // "pipe."
extern const char kPipeLockPrefix[];    // "pipelock."

// The socket file of the pipe "\\.\pipe\" + |part| and, with |lock_path|,
// its lock file: 0, or NamePath's error for the socket file (only a socket
// path must fit in a socket address).
int PipeFilePaths(const std::string& part, std::string* socket_path,
                  std::string* lock_path = nullptr);

// The process that listens on the pipe "\\.\pipe\" + |part|, from the
// credentials of a connection that is closed at once (the server end takes
// it as a peer that left); 0 when nobody listens there.
pid_t PipeListener(const std::string& part);

}  // namespace objns

#endif  // OBJNS_PIPE_FILES_H_
