#pragma once

#include <map>
#include <string>

#include "QmBase/EventGlobal.h"
#include "RuDede/DMLock.h"

// Answers download requests from the remote list and the local record,
// hands them to the download manager, or parks them until the remote list
// has been loaded and replays them then.
class ResourceRequestDispatcher {
 public:
  static ResourceRequestDispatcher* GetInstance();

  // One download request of client `cha` for resource `id`.
  void HandleRequest(int cha, const std::wstring& id);
  // Handler of "WQEVT_RES_CONFIG_LOAD_OK": replays every parked request; true.
  bool OnRemoteConfigLoaded(const EventSender& sender, const Bundle& bundle);

 private:
  ResourceRequestDispatcher() = default;

  // Parked requests by client id; one client's requests keep arrival order.
  std::multimap<int, std::wstring> m_mapParked;
  DM::DMLock m_lock;  // over m_mapParked and the decision to park
};
