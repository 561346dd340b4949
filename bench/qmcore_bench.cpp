// Measures QMBASE::MD5File against md5sum and Bit7zHelper::UnZip7zToDisk
// against "7zz x" on data made here, and prints each pair with its ratio
// (ours over the tool's throughput; above 1.0 means faster).
//   bench_qmcore [file MiB = 256] [archived files = 300]
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "QmBase/Bit7zHelper.h"
#include "QmBase/Md5.h"
#include "QmBase/QmString.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall time from a to b on the steady clock, so changes to the system clock do not distort a
// measurement.
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// True only when the shell reports exit status 0; a command that fails or cannot be started counts
// as a failed run.
bool Run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

template <typename F>
double BestOf(int rounds, F f) {
  // Starts above any real time, so the first finished round always replaces it.
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    auto a = Clock::now();
    if (!f()) return -1;
    double s = Seconds(a, Clock::now());
    if (s < best) best = s;
  }
  return best;
}

std::wstring W(const std::string& s) { return QMBASE::a2w(s, 65001); }

}  // namespace

int main(int argc, char** argv) {
  // std::atol and std::atoi give 0 for text that is not a number, so a bad argument is rejected by
  // the check below rather than running with a zero size.
  const long mib = argc > 1 ? std::atol(argv[1]) : 256;
  const int files = argc > 2 ? std::atoi(argv[2]) : 300;
  if (mib <= 0 || files <= 0) {
    std::fprintf(stderr, "usage: bench_qmcore [file MiB] [archived files]\n");
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_qmcore_XXXXXX";
  // mkdtemp rewrites the trailing X characters inside tmpl itself and creates the folder. On
  // failure nothing has been made yet, so the program leaves without cleanup.
  if (!mkdtemp(&tmpl[0])) return 1;
  const std::string dir = tmpl;
  int rc = 0;
  // A fixed seed makes the file bytes, file sizes and word choices repeat from run to run.
  std::mt19937_64 rng(12345);

  // ---- MD5 ----
  {
    const std::string path = dir + "/big.bin";
    {
      std::ofstream out(path, std::ios::binary);
      std::string block(1 << 20, '\0');
      for (long m = 0; m < mib; ++m) {
        // The generator yields 8 bytes at a time. 1 << 20 is a multiple of 8, so each replace
        // stays inside the block.
        for (size_t i = 0; i < block.size(); i += 8) {
          uint64_t v = rng();
          block.replace(i, 8, reinterpret_cast<const char*>(&v), 8);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    // This untimed call reads the whole file once, so the timed rounds of both sides read from
    // cache. Its digest is the reference that every timed round must reproduce.
    std::wstring digest = QMBASE::MD5File(W(path));  // warms the page cache
    std::string tool = "md5sum '" + path + "' > '" + dir + "/md5sum.out'";
    double ours = BestOf(3, [&] { return QMBASE::MD5File(W(path)) == digest && !digest.empty(); });
    double base = BestOf(3, [&] { return Run(tool); });
    // md5sum writes the digest, then the path. The >> below takes only the first word, which is
    // the digest, for comparison as wide text.
    std::ifstream in(dir + "/md5sum.out");
    std::string toolDigest;
    in >> toolDigest;
    if (ours < 0 || base < 0 || W(toolDigest) != digest) {
      std::fprintf(stderr, "MD5 run failed\n");
      rc = 1;
    } else {
      double mb = static_cast<double>(mib);
      // Throughput is mib divided by seconds. The ratio is base / ours, which equals our
      // throughput over the tool's. Example: 256 MiB in 0.5 s against 1.0 s gives 512 and 256
      // MiB/s and a ratio of 2.00.
      std::printf("MD5File   %6ld MiB: %8.1f MiB/s | md5sum: %8.1f MiB/s | ratio %.2f\n", mib, mb / ours, mb / base,
                  base / ours);
    }
  }

  // ---- 7z extraction ----
  if (rc == 0) {
    const std::string src = dir + "/src";
    Run("mkdir -p '" + src + "'");
    static const char* words[] = {"resource", "download", "client", "verify", "archive", "portal",
                                  "channel",  "message",  "folder", "record", "\xE8\xB5\x84\xE6\xBA\x90"};
    long total = 0;
    // With the default 256, the budget is 64 MiB, which is 67108864 bytes.
    const long budget = mib * (1 << 20) / 4;  // a quarter of the MD5 file's size
    for (int f = 0; f < files; ++f) {
      std::string sub = src + "/d" + std::to_string(f % 10);
      // f % 10 spreads the files over d0 to d9. The first ten values of f meet each remainder
      // once, so each folder in use is created before its first file.
      if (f < 10) Run("mkdir -p '" + sub + "'");
      std::ofstream out(sub + "/file" + std::to_string(f) + ".txt", std::ios::binary);
      // Sizes run from half the per-file share to one and a half times it. Example: 67108864 / 300
      // = 223696, so a size lies in 111848..335544 and the average is close to the share.
      long size = budget / files / 2 + static_cast<long>(rng() % static_cast<uint64_t>(budget / files + 1));
      std::string text;
      // The loop can overshoot size by a word, a separator and a number. The actual bytes are
      // therefore summed into total, and total, not the budget, is used for the throughput.
      while (static_cast<long>(text.size()) < size) {
        text += words[rng() % 11];
        text += (rng() % 8 == 0) ? "\n" : " ";
        if (rng() % 16 == 0) text += std::to_string(rng() % 100000);
      }
      out << text;
      total += static_cast<long>(text.size());
    }
    const std::string archive = dir + "/files.7z";
    // Archiving "." from inside src stores relative paths, so an extraction reproduces src's
    // layout and can be compared with diff -r.
    if (!Run("cd '" + src + "' && 7zz a -bso0 -bsp0 '" + archive + "' . >/dev/null")) {
      std::fprintf(stderr, "7zz a failed\n");
      rc = 1;
    } else {
      QMBASE::Bit7zHelper helper;
      const std::string oursOut = dir + "/ours", toolOut = dir + "/tool";
      double ours = BestOf(3, [&] {
        // Each round starts from an absent output folder. The removal runs inside the timed
        // lambda, so its time is counted on both sides.
        Run("rm -rf '" + oursOut + "'");
        return helper.UnZip7zToDisk(W(archive), W(oursOut));
      });
      double base = BestOf(3, [&] {
        Run("rm -rf '" + toolOut + "'");
        return Run("7zz x -y -bso0 -bsp0 '-o" + toolOut + "' '" + archive + "' >/dev/null");
      });
      // Only our extraction is compared with the source tree; the tool's output is timed but not
      // checked.
      bool same = Run("diff -r '" + src + "' '" + oursOut + "' >/dev/null");
      if (ours < 0 || base < 0 || !same) {
        std::fprintf(stderr, "extraction run failed (same tree: %d)\n", same);
        rc = 1;
      } else {
        double mb = static_cast<double>(total) / (1 << 20);
        std::printf("UnZip7z   %6d files, %.1f MiB: %8.1f MiB/s | 7zz x: %8.1f MiB/s | ratio %.2f\n", files, mb,
                    mb / ours, mb / base, base / ours);
      }
    }
  }

  // The temporary folder is removed whatever the outcome of the runs.
  Run("rm -rf '" + dir + "'");
  return rc;
}
