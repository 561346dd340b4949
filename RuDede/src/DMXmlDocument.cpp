/*
 * Wraps a pugixml tree behind wide-character handles: DMXmlDocHandle loads, checks and saves the
 * tree held in DMXmlDocument::Impl, and DMXmlNode walks and edits its elements. Names and values
 * go out as pointers into wide copies cached in Impl, so each load clears that cache together with
 * the tree. A save builds the whole text first and then writes it through a locked temporary file
 * renamed over the target; those locks let RemoveStaleTemps tell interrupted saves from running
 * ones.
 */
#include "RuDede/DMXmlDocument.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace DM {

struct DMXmlDocument::Impl {
  pugi::xml_document doc;
  bool loaded = false;
  // Wide copies of names and values handed out by nodes, keyed by the
  // element or attribute they belong to; they live as long as the document.
  std::unordered_map<const void*, std::wstring> texts;

  // Keys are elements or attributes of this document. The slot is rewritten only when the text
  // changed, so an unchanged name or value keeps its pointer; unordered_map references survive
  // rehashing, so other lookups never move it.
  const wchar_t* Text(const void* key, const char* utf8) {
    std::wstring wide = pugi::as_wide(utf8 ? utf8 : "");
    std::wstring& slot = texts[key];
    if (slot != wide) slot = wide;
    return slot.c_str();
  }

  // The cache goes with the tree, since its keys point at objects the reset frees.
  void Clear() {
    doc.reset();
    texts.clear();
    loaded = false;
  }
};

namespace {

// Every backslash becomes a slash, so "a\b.xml" opens "a/b.xml"; a null path becomes empty text.
std::string ToUtf8Path(const wchar_t* path) {
  std::string out = pugi::as_utf8(path ? path : L"");
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// A null or empty name matches anything; otherwise the bytes must match exactly, letter case
// included.
bool EqualsName(const char* utf8, const wchar_t* name) {
  if (!name || !*name) return true;
  return pugi::as_utf8(name) == (utf8 ? utf8 : "");
}

class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string* out) : m_out(out) {}
  void write(const void* data, size_t size) override { m_out->append(static_cast<const char*>(data), size); }

 private:
  std::string* m_out;
};

// write may take only part of the text, hence the loop; a call cut short by a signal is retried,
// and any other error gives false.
bool WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

const char kTempMark[] = ".tmp.";
const size_t kTempRandom = 6;  // the characters mkstemp fills in

// Examples: "a/b/cfg.xml" gives "a/b", "/cfg.xml" gives "/", and "cfg.xml" gives ".".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A temporary file of a save of `base`: base + ".tmp." + six letters or
// digits.
bool IsTempName(const std::string& name, const std::string& base) {
  // For base "cfg.xml" (7 bytes) a match has 7 + 5 + 6 = 18 bytes, such as "cfg.xml.tmp.Busy01";
  // "cfg.xml.tmp.notours" has 19 and fails.
  const size_t mark = sizeof(kTempMark) - 1;
  if (name.size() != base.size() + mark + kTempRandom || name.compare(0, base.size(), base) != 0 ||
      name.compare(base.size(), mark, kTempMark) != 0)
    return false;
  for (size_t i = base.size() + mark; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// Removes the temporary files that earlier saves of `path` left when they
// were interrupted. A save holds a lock on its temporary file until the
// file is renamed, so one still running (in any process) is left alone.
void RemoveStaleTemps(const std::string& path) {
  if (path.empty() || path.back() == '/') return;
  std::string folder = FolderOf(path);
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(dir))
    if (IsTempName(e->d_name, base)) stale.push_back(folder + "/" + e->d_name);
  ::closedir(dir);
  for (const std::string& tmp : stale) {
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting on a FIFO
    // that happens to match the name.
    int fd = ::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held, named;
    // A running save holds LOCK_EX, so this non-blocking lock fails and its file stays. Otherwise
    // the file must be regular, and its name must still lead to the same device and inode as the
    // locked descriptor, so a different file put under that name after the open is not the one
    // removed.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        ::lstat(tmp.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
      ::unlink(tmp.c_str());
    ::close(fd);
  }
}

// Replaces `path` with `text`: temporary file in the same folder, flushed to
// disk, renamed over the target, then the folder entry is flushed too.
bool ReplaceFileAtomically(const std::string& path, const std::string& text) {
  if (path.empty() || path.back() == '/') return false;
  std::string folder = FolderOf(path);
  RemoveStaleTemps(path);

  // mkstemp replaces the six trailing X characters in place and creates the file exclusively, so
  // tmp then holds the real name.
  std::string tmp = path + kTempMark + std::string(kTempRandom, 'X');
  int fd = ::mkstemp(&tmp[0]);
  if (fd < 0) return false;
  // Held until the rename: the file is in use, not left over.
  ::flock(fd, LOCK_EX);

  // A new record gets 0644; an existing one keeps its permission bits instead of mkstemp's 0600.
  mode_t mode = 0644;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  // The text reaches the disk before the rename, so the target name only ever shows the old
  // content or the complete new content; the && chain stops at the first failing step.
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  ::close(fd);  // after fsync a close reports nothing new
  if (!ok) return false;
  // Flushing the folder makes the rename itself durable. A failure here no longer changes the
  // result, because the new file is already in place.
  int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd >= 0) {
    ::fsync(dirfd);
    ::close(dirfd);
  }
  return true;
}

}  // namespace

// ---- DMXmlDocument ----

DMXmlDocument::DMXmlDocument() : m_pImpl(new Impl) {}
DMXmlDocument::~DMXmlDocument() = default;

DMXmlDocHandle DMXmlDocument::Base() { return DMXmlDocHandle(*this); }

// ---- DMXmlDocHandle ----

bool DMXmlDocHandle::LoadFromFile(const wchar_t* path) {
  // Clearing first means that every early return and every failed parse leaves an empty document
  // with no cached texts from the old one.
  DMXmlDocument::Impl& impl = *m_pDoc->m_pImpl;
  impl.Clear();
  if (!path || !*path) return false;
  pugi::xml_parse_result result = impl.doc.load_file(ToUtf8Path(path).c_str(), pugi::parse_default, pugi::encoding_auto);
  // A parse result alone is not enough: the tree must also hold a root element, so text with only
  // a declaration or a comment is refused.
  impl.loaded = result && impl.doc.document_element();
  if (!impl.loaded) impl.Clear();
  return impl.loaded;
}

bool DMXmlDocHandle::LoadFromBuffer(const void* data, std::size_t size) {
  DMXmlDocument::Impl& impl = *m_pDoc->m_pImpl;
  impl.Clear();
  // Empty input is refused before parsing, and the bytes are read as UTF-8 whatever their
  // declaration says.
  if (!data || size == 0) return false;
  pugi::xml_parse_result result = impl.doc.load_buffer(data, size, pugi::parse_default, pugi::encoding_utf8);
  impl.loaded = result && impl.doc.document_element();
  if (!impl.loaded) impl.Clear();
  return impl.loaded;
}

bool DMXmlDocHandle::IsValid() const { return m_pDoc->m_pImpl->loaded; }

DMXmlNode DMXmlDocHandle::Root(const wchar_t* name) const {
  DMXmlDocument::Impl& impl = *m_pDoc->m_pImpl;
  if (!impl.loaded) return DMXmlNode();
  pugi::xml_node root = impl.doc.document_element();
  if (!root || !EqualsName(root.name(), name)) return DMXmlNode();
  return DMXmlNode(root, m_pDoc);
}

void DMXmlDocHandle::RemoveInterruptedSaves(const wchar_t* path) {
  if (path && *path) RemoveStaleTemps(ToUtf8Path(path));
}

bool DMXmlDocHandle::SaveXml(const wchar_t* path) const {
  DMXmlDocument::Impl& impl = *m_pDoc->m_pImpl;
  if (!impl.loaded || !path || !*path) return false;
  // The declaration is written here and pugixml's own is suppressed, so the file always starts
  // with exactly this line.
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  StringWriter writer(&text);
  impl.doc.save(writer, "\t", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  return ReplaceFileAtomically(ToUtf8Path(path), text);
}

// ---- DMXmlNode ----

bool DMXmlNode::IsValid() const { return m_pDoc && m_node.type() == pugi::node_element; }

const wchar_t* DMXmlNode::GetName() const {
  if (!IsValid()) return L"";
  return m_pDoc->m_pImpl->Text(m_node.internal_object(), m_node.name());
}

DMXmlNode DMXmlNode::FirstChild(const wchar_t* name) const {
  if (!IsValid()) return DMXmlNode();
  for (pugi::xml_node child = m_node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && EqualsName(child.name(), name)) return DMXmlNode(child, m_pDoc);
  }
  return DMXmlNode();
}

DMXmlNode DMXmlNode::NextSibling(const wchar_t* name) const {
  if (!IsValid()) return DMXmlNode();
  for (pugi::xml_node next = m_node.next_sibling(); next; next = next.next_sibling()) {
    if (next.type() == pugi::node_element && EqualsName(next.name(), name)) return DMXmlNode(next, m_pDoc);
  }
  return DMXmlNode();
}

const wchar_t* DMXmlNode::Attribute(const wchar_t* name) const {
  if (!IsValid() || !name || !*name) return nullptr;
  // Cached per attribute, so a pointer from one attribute stays valid while other attributes are
  // looked up.
  pugi::xml_attribute attr = m_node.attribute(pugi::as_utf8(name).c_str());
  if (!attr) return nullptr;
  return m_pDoc->m_pImpl->Text(attr.internal_object(), attr.value());
}

bool DMXmlNode::SetAttribute(const wchar_t* name, const wchar_t* value, bool bAdd) {
  if (!IsValid() || !name || !*name) return false;
  std::string key = pugi::as_utf8(name);
  pugi::xml_attribute attr = m_node.attribute(key.c_str());
  if (!attr) {
    if (!bAdd) return false;
    attr = m_node.append_attribute(key.c_str());
    if (!attr) return false;
  }
  return attr.set_value(pugi::as_utf8(value ? value : L"").c_str());
}

DMXmlNode DMXmlNode::InsertChildNode(const wchar_t* name, const DMXmlNode* ref, bool bAfter) {
  if (!IsValid() || !name || !*name) return DMXmlNode();
  std::string key = pugi::as_utf8(name);
  pugi::xml_node child;
  // An invalid reference counts as none; a valid one must be a direct child of this node, or
  // nothing is inserted.
  if (ref && ref->IsValid()) {
    if (ref->m_node.parent() != m_node) return DMXmlNode();
    child = bAfter ? m_node.insert_child_after(key.c_str(), ref->m_node)
                   : m_node.insert_child_before(key.c_str(), ref->m_node);
  } else {
    child = bAfter ? m_node.append_child(key.c_str()) : m_node.prepend_child(key.c_str());
  }
  if (!child) return DMXmlNode();
  return DMXmlNode(child, m_pDoc);
}

}  // namespace DM
