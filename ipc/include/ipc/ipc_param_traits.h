#ifndef IPC_IPC_PARAM_TRAITS_H_
#define IPC_IPC_PARAM_TRAITS_H_

#include <string>
#include <vector>

#include "ipc/ipc_message.h"
#include "ipc/ipc_sync_message.h"

namespace IPC {

// Field readers and writers for the parameter types the channel messages use.
inline void WriteParam(Message* m, int p) { m->WriteInt(p); }
inline void WriteParam(Message* m, bool p) { m->WriteBool(p); }
inline void WriteParam(Message* m, const std::string& p) { m->WriteString(p); }
inline void WriteParam(Message* m, const std::vector<char>& p) {
  m->WriteData(p.empty() ? nullptr : p.data(), static_cast<int>(p.size()));
}

inline bool ReadParam(const Message*, PickleIterator* iter, int* p) { return iter->ReadInt(p); }
inline bool ReadParam(const Message*, PickleIterator* iter, bool* p) { return iter->ReadBool(p); }
inline bool ReadParam(const Message*, PickleIterator* iter, std::string* p) {
  return iter->ReadString(p);
}
inline bool ReadParam(const Message*, PickleIterator* iter, std::vector<char>* p) {
  const char* data = nullptr;
  int length = 0;
  if (!iter->ReadData(&data, &length)) return false;
  p->assign(data, data + length);
  return true;
}

// A one-element tuple; with a reference type it names the caller's variable.
template <class A>
struct Tuple1 {
  explicit Tuple1(A value) : a(value) {}
  A a;
};

template <class T>
class ParamDeserializer;

// Reads a reply's single output field into the caller's variable. The value
// is read into a temporary first, so a failed read leaves the variable as it was.
template <class A>
class ParamDeserializer<Tuple1<A&>> : public MessageReplyDeserializer {
 public:
  explicit ParamDeserializer(const Tuple1<A&>& out) : out_(out) {}
  using MessageReplyDeserializer::SerializeOutputParameters;

 private:
  bool SerializeOutputParameters(const Message& msg, PickleIterator iter) override {
    A value{};
    if (!ReadParam(&msg, &iter, &value)) return false;
    out_.a = value;
    return true;
  }

  Tuple1<A&> out_;
};

}  // namespace IPC

#endif  // IPC_IPC_PARAM_TRAITS_H_
