#include "QmBase/Bit7zHelper.h"

#include <errno.h>
#include <limits.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "CorePath.h"
#include "QmBase/FileHelper.h"

namespace QMBASE {
namespace {

// Entry names and link targets are outside text: split them into parts with
// "\" read as "/", dropping empty and "." parts.
std::vector<std::string> SplitParts(const std::string& name) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : name + "/") {
    if (c == '/' || c == '\\') {
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  return parts;
}

bool IsAbsolute(const std::string& name) { return !name.empty() && (name[0] == '/' || name[0] == '\\'); }

bool HasDotDot(const std::vector<std::string>& parts) {
  for (const std::string& p : parts) {
    if (p == "..") return true;
  }
  return false;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// The entry's name relative to the target folder, or empty when it would
// leave the folder.
std::string SafeRelativeName(const char* name) {
  if (!name || IsAbsolute(name)) return std::string();
  std::vector<std::string> parts = SplitParts(name);
  if (parts.empty() || HasDotDot(parts)) return std::string();
  return Join(parts);
}

// True when a symbolic link at `relName` (relative to the folder) pointing
// to `target` resolves to a place inside the folder.
bool SymlinkStaysInside(const std::string& relName, const char* target) {
  if (!target || !*target || IsAbsolute(target)) return false;
  std::vector<std::string> where = SplitParts(relName);
  where.pop_back();  // the link's own folder
  for (const std::string& p : SplitParts(target)) {
    if (p == "..") {
      if (where.empty()) return false;
      where.pop_back();
    } else {
      where.push_back(p);
    }
  }
  return true;
}

// The paths an unpack creates, parents before children, so that a failed
// unpack can take back what it made and nothing that was there before.
class CreatedPaths {
 public:
  // Notes every level of `path` below `base` (which ends in "/") that does
  // not exist yet; the unpack is about to create them.
  void NoteMissing(const std::string& base, const std::string& path) {
    if (path.compare(0, base.size(), base) != 0) return;
    for (size_t pos = base.size(); pos <= path.size(); ++pos) {
      if (pos != path.size() && path[pos] != '/') continue;
      std::string level = path.substr(0, pos);
      if (level.size() < base.size() || level.back() == '/') continue;
      struct stat st;
      if (::lstat(level.c_str(), &st) != 0 && errno == ENOENT) {
        if (m_paths.empty() || m_paths.back() != level) m_paths.push_back(level);
      }
    }
  }
  // Removes the noted paths, children first; a folder goes only when empty.
  void RemoveAll() {
    for (auto it = m_paths.rbegin(); it != m_paths.rend(); ++it) {
      struct stat st;
      if (::lstat(it->c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode))
        ::rmdir(it->c_str());
      else
        ::unlink(it->c_str());
    }
    m_paths.clear();
  }

 private:
  std::vector<std::string> m_paths;
};

struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Entry names arrive in UTF-16 inside the archive; the library turns them
// into the thread's locale charset, so this thread uses UTF-8 while unpacking.
// The locale object is made once for the process and never freed: loading
// and unloading it per unpack would take glibc's locale lock each time.
class Utf8ThreadLocale {
 public:
  Utf8ThreadLocale() {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8) {
      m_previous = uselocale(utf8);
      m_set = true;
    }
  }
  ~Utf8ThreadLocale() {
    if (m_set) uselocale(m_previous);
  }

 private:
  bool m_set = false;
  locale_t m_previous = static_cast<locale_t>(0);
};

// Hands entries from the decoding thread to a writing thread, so that
// decompression and disk writes overlap. The queue holds at most
// kMaxQueuedBytes of file data; either side stops the other on failure.
class DiskWriter {
 public:
  // `base` is the resolved target folder, ending in "/"; `created` collects
  // what the written entries create below it (read it after Finish).
  DiskWriter(archive* out, const std::string& base, CreatedPaths* created)
      : m_out(out), m_base(base), m_created(created), m_thread(&DiskWriter::Run, this) {}
  ~DiskWriter() { Finish(false); }

  // Takes a copy of the entry (the reader reuses its own).
  bool Header(archive_entry* entry) { return Push(Item{archive_entry_clone(entry), std::string(), 0}); }
  bool Data(const void* block, size_t size, la_int64_t offset) {
    return Push(Item{nullptr, std::string(static_cast<const char*>(block), size), offset});
  }

  // Waits for the queued work; true when every entry was written. With
  // `complete` false the queued work is dropped.
  bool Finish(bool complete) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (!complete) m_failed = true;
      m_closing = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
    return !m_failed;
  }

 private:
  static constexpr size_t kMaxQueuedBytes = 16 << 20;

  struct Item {
    archive_entry* entry;  // a new entry, or null for a data block
    std::string data;
    la_int64_t offset;
  };

  bool Push(Item item) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_cv.wait(lock, [&] { return m_failed || m_queuedBytes < kMaxQueuedBytes; });
    if (m_failed) {
      if (item.entry) archive_entry_free(item.entry);
      return false;
    }
    m_queuedBytes += item.data.size();
    m_queue.push_back(std::move(item));
    m_cv.notify_all();
    return true;
  }

  bool Write(const Item& item, bool* inEntry) {
    if (item.entry) {
      if (*inEntry && archive_write_finish_entry(m_out) != ARCHIVE_OK) return false;
      const char* path = archive_entry_pathname(item.entry);
      if (path) m_created->NoteMissing(m_base, path);
      *inEntry = archive_write_header(m_out, item.entry) == ARCHIVE_OK;
      return *inEntry;
    }
    return archive_write_data_block(m_out, item.data.data(), item.data.size(), item.offset) == ARCHIVE_OK;
  }

  void Run() {
    Utf8ThreadLocale utf8;
    bool inEntry = false;
    for (;;) {
      Item item{nullptr, std::string(), 0};
      {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cv.wait(lock, [&] { return m_failed || m_closing || !m_queue.empty(); });
        if (m_failed) break;
        if (m_queue.empty()) {
          // Closing and drained.
          if (inEntry && archive_write_finish_entry(m_out) != ARCHIVE_OK) m_failed = true;
          if (archive_write_close(m_out) != ARCHIVE_OK) m_failed = true;
          break;
        }
        item = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= item.data.size();
      }
      m_cv.notify_all();
      bool ok = Write(item, &inEntry);
      if (item.entry) archive_entry_free(item.entry);
      if (!ok) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_failed = true;
        m_cv.notify_all();
        break;
      }
    }
    std::lock_guard<std::mutex> lock(m_lock);
    for (Item& left : m_queue) {
      if (left.entry) archive_entry_free(left.entry);
    }
    m_queue.clear();
  }

  archive* m_out;
  const std::string m_base;
  CreatedPaths* m_created;
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::deque<Item> m_queue;
  size_t m_queuedBytes = 0;
  bool m_failed = false;
  bool m_closing = false;
  std::thread m_thread;  // last: starts once the members above exist
};

bool CopyData(archive* in, DiskWriter& writer) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return true;
    if (r != ARCHIVE_OK) return false;
    if (size > 0 && !writer.Data(block, size, offset)) return false;
  }
}

}  // namespace

bool Bit7zHelper::UnZip7zToDisk(const std::wstring& archivePath, const std::wstring& folder) {
  std::string source = qmcore::ToNativePath(archivePath);
  if (source.empty() || folder.empty()) return false;
  // The levels of the target folder that do not exist yet are this unpack's
  // too: a failure removes them with the entries.
  std::string target = qmcore::ToNativePath(folder);
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  CreatedPaths madeFolders;
  madeFolders.NoteMissing(target[0] == '/' ? "/" : "", target);
  CreatedPaths made;
  auto fail = [&] {
    made.RemoveAll();
    madeFolders.RemoveAll();
    return false;
  };
  if (!FileHelper::MakeSureDirectoryExist(folder)) return fail();
  // The folder's own path is resolved first, so that the on-disk symlink
  // check below only ever judges what the archive creates.
  char resolved[PATH_MAX];
  if (!realpath(target.c_str(), resolved)) return fail();
  std::string base = resolved;
  if (base.back() != '/') base += '/';

  Utf8ThreadLocale utf8;
  std::unique_ptr<archive, ReadCloser> in(archive_read_new());
  std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
  if (!in || !out) return fail();
  archive_read_support_format_7zip(in.get());
  // Absolute names are refused by the name check below; the names handed to
  // the writer are absolute because they carry the target folder.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_filename(in.get(), source.c_str(), 1 << 20) != ARCHIVE_OK) return fail();

  DiskWriter writer(out.get(), base, &made);
  archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      writer.Finish(false);
      return fail();
    }

    bool safe = true;
    std::string rel = SafeRelativeName(archive_entry_pathname(entry));
    if (rel.empty()) safe = false;
    if (safe) archive_entry_set_pathname(entry, (base + rel).c_str());

    if (const char* hard = safe ? archive_entry_hardlink(entry) : nullptr) {
      std::string relTarget = SafeRelativeName(hard);
      if (relTarget.empty())
        safe = false;
      else
        archive_entry_set_hardlink(entry, (base + relTarget).c_str());
    }
    if (safe && archive_entry_filetype(entry) == AE_IFLNK && !SymlinkStaysInside(rel, archive_entry_symlink(entry)))
      safe = false;

    if (!safe || !writer.Header(entry) || (archive_entry_size(entry) > 0 && !CopyData(in.get(), writer))) {
      writer.Finish(false);
      return fail();
    }
  }
  return writer.Finish(true) || fail();
}

}  // namespace QMBASE
