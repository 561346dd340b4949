// The downloader exports the inline members of the base libraries' header
// classes it is built against; including the headers here emits them into
// the program, and the link options put them in its dynamic symbol table.
#include "DataChannel.h"
#include "QmBase/CSynchronousObject.h"
#include "QmBase/DataReporter.h"
#include "QmBase/DebugHelper.h"
#include "QmBase/EventData.h"
#include "QmBase/ICfgMgr.h"
#include "QmBase/IPluginTool.h"
#include "QmBase/KeyValueItem.h"
#include "QmBase/QmXmlMsg.h"
