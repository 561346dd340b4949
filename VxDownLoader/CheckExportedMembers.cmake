# Fails unless the downloader's dynamic symbol table holds the inline members
# of the base libraries' header classes.
execute_process(COMMAND nm -DC --defined-only ${PROGRAM} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PROGRAM}")
endif()
foreach(name
    "DataChannel::SetMsgWnd(void*)"
    "DataChannel::Disable(bool)"
    "EventData::EventData(wchar_t const*, wchar_t const*, wchar_t const*, wchar_t const*, wchar_t const*, unsigned int)"
    "KeyValueItem::KeyValueItem(wchar_t const*, wchar_t const*)"
    "DataReporter::GetProductData()"
    "IPluginTool::V_GetClassName() const"
    "IPluginTool::IsClass(wchar_t const*) const"
    "ICfgMgr::V_GetClassType() const"
    "DebugHelper::CPerfLog::CPerfLog(wchar_t const*)"
    "CSynchronousObject::Unlock(int, int*)"
    "QmXmlMsg::IsValid() const")
  string(FIND "${out}" " ${name}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not exported: ${name}")
  endif()
endforeach()
