/*
 * Keeps a JSON document in a shared State and lets callers reach into it through JSHandle values,
 * each a copy of the State pointer plus a list of object keys from the root. Indexing only
 * lengthens the key list. Nothing is looked up until a read walks the path with Find, which never
 * changes the tree, or a write walks it with Make, which creates missing objects on the way.
 * JSObject owns the root, fixes it as an object or an array by its type, and parses into it or
 * writes it out as compact text.
 */
#include "QmBase/JSObject.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>

#include <json/json.h>

#include "QmBase/QmString.h"

namespace qmjson {

struct State {
  // Shared by every handle made from one JSObject, so a write through any of them is seen by all
  // the others.
  Json::Value root;
  // Wide copies handed out by toStringW; they live as long as the document.
  std::list<std::wstring> texts;
  // Guards texts, since handles that share one State may call toStringW from several threads.
  std::mutex textsLock;
};

}  // namespace qmjson

namespace {

// A null wide pointer converts to the empty string, so null keys and null values behave as empty
// ones.
std::string Utf8(const wchar_t* text) { return text ? static_cast<std::string>(QMBASE::w2a(text, 65001)) : ""; }

}  // namespace

// ---- JSHandle ----

JSHandle::JSHandle(std::shared_ptr<qmjson::State> state, std::vector<std::string> path)
    : m_state(std::move(state)), m_path(std::move(path)) {}

JSHandle::~JSHandle() = default;

JSHandle JSHandle::operator[](const char* key) const {
  std::vector<std::string> path = m_path;
  // A null key becomes the empty key, so the path grows by exactly one entry for each indexing
  // step.
  path.push_back(key ? key : "");
  return JSHandle(m_state, std::move(path));
}

JSHandle JSHandle::operator[](const wchar_t* key) const { return (*this)[Utf8(key).c_str()]; }
JSHandle JSHandle::operator[](const std::wstring& key) const { return (*this)[Utf8(key.c_str()).c_str()]; }

const Json::Value* JSHandle::Find() const {
  const Json::Value* v = &m_state->root;
  for (const std::string& key : m_path) {
    // Only objects can be walked by key. An array or a scalar on the path makes the lookup fail,
    // so a JSObject of array type answers every keyed read as missing.
    if (!v->isObject()) return nullptr;
    v = v->find(key.data(), key.data() + key.size());
    if (!v) return nullptr;
  }
  return v;
}

Json::Value* JSHandle::Make() {
  Json::Value* v = &m_state->root;
  for (const std::string& key : m_path) {
    // A null node, such as a key the previous step just added or a null root, is turned into an
    // object so the path can go on; for example, writing ["a"]["b"] into {} yields
    // {"a":{"b":...}}.
    if (v->isNull()) *v = Json::Value(Json::objectValue);
    // Any other non-object on the path, such as a number stored earlier, returns null, and the
    // operator= overloads below then do nothing.
    if (!v->isObject()) return nullptr;
    // Json::Value's operator[] inserts a null member when the key is missing, and the next round
    // of the loop turns it into an object.
    v = &(*v)[key];
  }
  return v;
}

JSHandle& JSHandle::operator=(int value) {
  if (Json::Value* v = Make()) *v = Json::Value(value);
  return *this;
}

JSHandle& JSHandle::operator=(int64_t value) {
  if (Json::Value* v = Make()) *v = Json::Value(static_cast<Json::Int64>(value));
  return *this;
}

JSHandle& JSHandle::operator=(const wchar_t* text) {
  if (Json::Value* v = Make()) *v = Json::Value(Utf8(text));
  return *this;
}

JSHandle& JSHandle::operator=(const std::wstring& text) {
  if (Json::Value* v = Make()) *v = Json::Value(static_cast<std::string>(QMBASE::w2a(text, 65001)));
  return *this;
}

bool JSHandle::isValid() const {
  const Json::Value* v = Find();
  // A key that was explicitly set to JSON null counts as not valid, the same as a missing key.
  return v && !v->isNull();
}

bool JSHandle::isString() const {
  const Json::Value* v = Find();
  return v && v->isString();
}

int JSHandle::toInt() const {
  const Json::Value* v = Find();
  // A missing value and a non-int value both read as 0, so 0 alone cannot tell them apart.
  return v && v->isInt() ? v->asInt() : 0;
}

const wchar_t* JSHandle::toStringW() const {
  const Json::Value* v = Find();
  if (!v || !v->isString()) return nullptr;
  const char* begin = nullptr;
  const char* end = nullptr;
  // getString gives the raw byte range, so embedded NUL bytes survive into the copy.
  v->getString(&begin, &end);
  std::string utf8(begin ? begin : "", begin ? static_cast<size_t>(end - begin) : 0);
  std::wstring wide = QMBASE::a2w(utf8, 65001);
  std::lock_guard<std::mutex> lock(m_state->textsLock);
  // Each call appends a fresh copy. std::list never moves its existing nodes, so pointers returned
  // earlier stay valid.
  m_state->texts.push_back(std::move(wide));
  return m_state->texts.back().c_str();
}

// ---- JSObject ----

JSObject::JSObject(int type) : JSHandle(std::make_shared<qmjson::State>(), {}), m_type(type) {
  // Any type other than 0 or 1 leaves the root null, and jsonParse then accepts whatever top-level
  // value the text holds.
  if (type == 0)
    m_state->root = Json::Value(Json::objectValue);
  else if (type == 1)
    m_state->root = Json::Value(Json::arrayValue);
}

JSObject::~JSObject() = default;

void JSObject::jsonWrite(std::wstring& out) const {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  // Non-ASCII characters are written as raw UTF-8 bytes rather than as escapes, and the whole text
  // is then widened.
  builder["emitUTF8"] = true;
  out = QMBASE::a2w(Json::writeString(builder, m_state->root), 65001);
}

bool JSObject::jsonParse(const char* text, const char* end) {
  if (!text) return false;
  if (!end) end = text + std::strlen(text);
  if (end <= text) return false;
  // The text is cut at its first NUL inside the range, and a range that starts with NUL counts as
  // empty.
  end = std::find(text, end, '\0');
  if (end == text) return false;
  Json::CharReaderBuilder builder;
  // Content left over after the first value makes the parse fail instead of being ignored.
  builder["failIfExtra"] = true;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  std::string errors;
  // The reader throws for some input (nesting past its depth limit): such a
  // text is not JSON that this document can take.
  try {
    if (!reader->parse(text, end, &parsed, &errors)) return false;
  } catch (...) {
    return false;
  }
  // The text is parsed into a local value, and the root is replaced only after the type check. A
  // failed or mismatched parse therefore leaves the document as it was; for example, "[]" on an
  // object-type JSObject returns false.
  if (m_type == 0 && !parsed.isObject()) return false;
  if (m_type == 1 && !parsed.isArray()) return false;
  m_state->root = std::move(parsed);
  return true;
}

bool JSObject::jsonParse(const wchar_t* text, const wchar_t* end) {
  if (!text) return false;
  // An end that lies before text is clamped to text, which gives an empty string and false. A null
  // end means the text runs to its terminator.
  if (end) end = std::find(text, std::max(text, end), L'\0');
  std::wstring wide = end ? std::wstring(text, static_cast<size_t>(end - text)) : std::wstring(text);
  if (wide.empty()) return false;
  std::string utf8 = QMBASE::w2a(wide, 65001);
  return jsonParse(utf8.data(), utf8.data() + utf8.size());
}
