// A server channel end in a process of its own. Prints the end's channel id
// on a line of its own, then serves until its standard input ends.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "IPC_ChannelService.h"
#include "IPC_ThreadEnviroment.h"
#include "IPC_ThreadId.h"
#include "base/bind.h"
#include "base/location.h"
#include "sanitizer.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  alarm(testsupport::ScaledSeconds(60));  // never outlives a test that forgot it
  const std::string name = argv[1];
  scoped_refptr<IPC_ThreadEnviroment> env(new IPC_ThreadEnviroment);
  if (!env->Init()) return 3;
  scoped_refptr<IPC_ChannelService> service;
  bool ok = false;
  IPC_ThreadEnviroment::PostTaskAndWait(THREAD_MAIN, FROM_HERE, base::Bind([&] {
                                          service = new IPC_ChannelService;
                                          ok = service->Init(name);
                                        }),
                                        10000);
  if (!ok) return 4;
  std::printf("%d\n", service->GetChannelId());
  std::fflush(stdout);
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  IPC_ThreadEnviroment::PostTaskAndWait(THREAD_MAIN, FROM_HERE,
                                        base::Bind([&] { service = nullptr; }), 10000);
  env->Stop();
  return 0;
}
