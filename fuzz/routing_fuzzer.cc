// The routing reader: a whole serialized message read as the module's
// routing message; what reads back is written again and must read the same.
#include <cstring>

#include "ChannelMsg_RoutingMessage.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IPC::Message msg(reinterpret_cast<const char*>(data), size);
  int id = 0;
  ChannelMsg_RoutingDataRef ref;
  ChannelMsg_RoutingData copy;
  bool inPlace = ChannelMsg_RoutingMessage::Read(&msg, &id, &ref);
  int copyId = 0;
  bool copied = ChannelMsg_RoutingMessage::Read(&msg, &copyId, &copy);
  FUZZ_CHECK(inPlace == copied);
  if (!inPlace) return 0;
  FUZZ_CHECK(copy.m_vecData.size() == ref.m_nSize && copyId == id);
  ChannelMsg_RoutingMessage again(id, copy);
  int againId = 0;
  ChannelMsg_RoutingDataRef back;
  FUZZ_CHECK(ChannelMsg_RoutingMessage::Read(&again, &againId, &back));
  FUZZ_CHECK(againId == id && back.m_nSize == ref.m_nSize && back.m_bFlag == ref.m_bFlag &&
             back.m_iTag == ref.m_iTag);
  FUZZ_CHECK(ref.m_nSize == 0 || std::memcmp(back.m_pData, ref.m_pData, ref.m_nSize) == 0);
  return 0;
}
