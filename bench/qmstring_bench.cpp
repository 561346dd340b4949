// Short keys and ids are converted on every parameter lookup and IPC name;
// the inline buffer is meant to make that cheap. Usage: bench_qmstring [iterations]
#include <chrono>
#include <codecvt>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <string>

#include "QmBase/QmString.h"
#include "windows.h"

namespace {

// Every timed call adds its result's size here. Because the variable is volatile, the conversions
// cannot be dropped as unused.
volatile size_t g_sink = 0;

template <typename F>
double NanosPerCall(int iterations, F&& f) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) f();
  auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / iterations;
}

// The conversion without an inline buffer: size query, heap array, convert.
std::wstring HeapA2W(const char* text) {
  // With length -1, the count includes the terminating null. The buffer therefore holds it, and
  // std::wstring(buffer) stops there.
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  wchar_t* buffer = new wchar_t[size_t(n)];
  MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, n);
  std::wstring out(buffer);
  delete[] buffer;
  return out;
}

std::string HeapW2A(const wchar_t* text) {
  // The same pattern for bytes: n includes the terminating null that ends the std::string copy.
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  char* buffer = new char[size_t(n)];
  WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, n, nullptr, nullptr);
  std::string out(buffer);
  delete[] buffer;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = argc > 1 ? std::atoi(argv[1]) : 1000000;
  // atoi gives 0 for text that is not a number, and that falls back to the default count.
  if (iterations <= 0) iterations = 1000000;
  const std::string narrow = "Orvanegame-1101-\xE6\xB8\xB8\xE6\x88\x8F-42";  // a channel name
  // Made once, so the w2a runs convert the same text back and no timed loop pays for producing
  // their input.
  const std::wstring wide = QMBASE::a2w(narrow, CP_UTF8);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  std::wstring_convert<std::codecvt_utf8<wchar_t>> stdConvert;
#pragma GCC diagnostic pop

  double a2wInline = NanosPerCall(iterations, [&] {
    g_sink += std::wstring(QMBASE::a2w(narrow, CP_UTF8)).size();
  });
  double a2wHeap = NanosPerCall(iterations, [&] { g_sink += HeapA2W(narrow.c_str()).size(); });
  double a2wStd = NanosPerCall(iterations, [&] { g_sink += stdConvert.from_bytes(narrow).size(); });
  double w2aInline = NanosPerCall(iterations, [&] {
    g_sink += std::string(QMBASE::w2a(wide, CP_UTF8)).size();
  });
  double w2aHeap = NanosPerCall(iterations, [&] { g_sink += HeapW2A(wide.c_str()).size(); });
  double w2aStd = NanosPerCall(iterations, [&] { g_sink += stdConvert.to_bytes(wide).size(); });

  std::printf("short text (%zu bytes, %zu wide units), %d iterations\n", narrow.size(),
              wide.size(), iterations);
  std::printf("a2w inline buffer     %8.1f ns/op\n", a2wInline);
  // A ratio above 1 means the size query plus heap version takes longer per call than the inline
  // buffer.
  std::printf("a2w size query + heap %8.1f ns/op   ratio %.2f\n", a2wHeap, a2wHeap / a2wInline);
  std::printf("a2w std::wstring_convert %5.1f ns/op   ratio %.2f\n", a2wStd, a2wStd / a2wInline);
  std::printf("w2a inline buffer     %8.1f ns/op\n", w2aInline);
  std::printf("w2a size query + heap %8.1f ns/op   ratio %.2f\n", w2aHeap, w2aHeap / w2aInline);
  std::printf("w2a std::wstring_convert %5.1f ns/op   ratio %.2f\n", w2aStd, w2aStd / w2aInline);
  // Exit status is 1 only if no conversion produced any text.
  return g_sink == 0 ? 1 : 0;
}
