#ifndef VXDOWNLOADER_DATACHANNEL_H_
#define VXDOWNLOADER_DATACHANNEL_H_

#include "HttpReqEx.h"
#include "QmBase/QmBaseExport.h"

typedef void* HWND;

// A reporting channel of the base library. Only its inline members live
// here: it keeps the window that receives its messages and a disabled flag.
class QMBASE_EXPORT DataChannel : public HttpReqEx::CompleteCallback {
 public:
  virtual ~DataChannel() = default;
  QMBASE_EXPORT_INLINE virtual void SetMsgWnd(HWND wnd) { m_hMsgWnd = wnd; }
  QMBASE_EXPORT_INLINE virtual void Disable(bool disabled) { m_bDisabled = disabled; }

 protected:
  HWND m_hMsgWnd = nullptr;
  bool m_bDisabled = false;
};

#endif  // VXDOWNLOADER_DATACHANNEL_H_
