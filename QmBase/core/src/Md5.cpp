/*
 * Computes the MD5 digest of a file by streaming it through an OpenSSL digest context in 1 MiB
 * reads, and returns the digest as lowercase hex. Any failure to open, read or hash the file
 * yields an empty string.
 */
#include "QmBase/Md5.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include <openssl/evp.h>

#include "CorePath.h"

namespace QMBASE {

std::wstring MD5File(const std::wstring& path) {
  int fd = ::open(qmcore::ToNativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::wstring();
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // If the context cannot be created or set up, ok is false, the loop is skipped and the function
  // returns empty without finalizing.
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1;

  // Large reads keep the system-call count low; the hash runs at memory speed.
  constexpr size_t kBufferSize = 1 << 20;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBufferSize]);
  while (ok) {
    ssize_t n = ::read(fd, buffer.get(), kBufferSize);
    // A folder opens but fails to read, so it lands here and gives an empty result.
    if (n < 0) {
      // A read interrupted by a signal is retried rather than treated as an error.
      if (errno == EINTR) continue;
      ok = false;
    } else if (n == 0) {
      break;
    } else {
      ok = EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<size_t>(n)) == 1;
    }
  }
  ::close(fd);

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::wstring();

  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // The high nibble comes first, so the byte 0x3a gives "3a", and the 16 bytes of MD5 give 32
    // characters.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace QMBASE
