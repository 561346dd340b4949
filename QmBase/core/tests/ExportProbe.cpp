// Includes the headers whose inline members every program built against
// them exports; nothing else.
#include "QmBase/CSynchronousObject.h"
#include "QmBase/DataReporter.h"
#include "QmBase/DebugHelper.h"
#include "QmBase/EventData.h"
#include "QmBase/ICfgMgr.h"
#include "QmBase/IPluginTool.h"
#include "QmBase/KeyValueItem.h"
#include "QmBase/QmXmlMsg.h"
