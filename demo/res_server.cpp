// A static file server on 127.0.0.1 for the end-to-end run: serves FOLDER,
// prints "PORT <n>" once listening and ends after SECONDS.
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FOLDER SECONDS\n", argv[0]);
    return 2;
  }
  httplib::Server server;
  if (!server.set_mount_point("/", argv[1])) {
    std::fprintf(stderr, "cannot serve %s\n", argv[1]);
    return 1;
  }
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::fprintf(stderr, "http: GET %s -> %d\n", req.path.c_str(), res.status);
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0)
    return 1;
  std::printf("PORT %d\n", port);
  std::fflush(stdout);
  std::thread stop([&server, seconds = std::atoi(argv[2])] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    server.stop();
  });
  server.listen_after_bind();
  stop.join();
  return 0;
}
