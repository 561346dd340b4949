#ifndef BENCH_IPC_BENCH_PEERS_H_
#define BENCH_IPC_BENCH_PEERS_H_

#include <string>

#include "ipc_bench_util.h"

namespace ipc_bench {

// The body of one peer process of the benchmark, started by the driver with
// its commands on fd 0, its reports on fd 1 and (clients) the start barrier on
// fd 3, which the driver closes to release every client at once.
//
// A server reports "ready", answers each "cpu start" and "cpu end" with its
// CPU time and its library threads' and, at the end of its input, reports
// "bye bad=N" and ends.
// A client reports "up"; unless it is a burst client it then waits for
// "connect" and connects ("ready" or "fail connect"); after the barrier it
// warms up, measures and reports "done key=value ...". Clients with a CPU
// window report "start" and "end" around it.
int RunPeer(const Params& params);

// Whether this build has the ZeroMQ peer, and its library's version.
bool HaveZmq();
std::string ZmqVersion();

}  // namespace ipc_bench

#endif  // BENCH_IPC_BENCH_PEERS_H_
