# The Launcher's dynamic symbol table must carry the ten IPC_* functions.
execute_process(COMMAND nm -D --defined-only --demangle ${LAUNCHER}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LAUNCHER}")
endif()
set(expected
  "IPC_Connect(Mode, char const*)"
  "IPC_ShutDown(void*)"
  "IPC_GetCommunicationID(void*)"
  "IPC_AddListener(void*, bool (*)(void*, int, void*, unsigned int), void*)"
  "IPC_RemoveListener(bool (*)(void*, int, void*, unsigned int), void*)"
  "IPC_AddStatusCallback(void*, void (*)(void*, void*, Status, int, int), void*)"
  "IPC_RemoveStatusCallback(void (*)(void*, void*, Status, int, int), void*)"
  "IPC_RegisterStatusCallback(void (*)(void*, void*, Status, int, int), void*)"
  "IPC_Send(int, void*, unsigned int)"
  "IPC_Send(void*, int, void*, unsigned int)")
foreach(e ${expected})
  string(FIND "${out}" " ${e}\n" idx)
  if(idx EQUAL -1)
    message(FATAL_ERROR "missing export: ${e}\n${out}")
  endif()
endforeach()
message(STATUS "the Launcher exports the IPC API")
