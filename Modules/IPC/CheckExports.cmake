# Checks a binary's dynamic symbol table for the ten IPC_* exports.
#   cmake -DBINARY=<file> [-DONLY=ON] -P CheckExports.cmake
# With ONLY set, any other exported name fails the check as well.
execute_process(COMMAND nm -D --defined-only --demangle ${BINARY}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${BINARY}")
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
    message(FATAL_ERROR "missing export: ${e}")
  endif()
endforeach()
if(ONLY)
  string(REPLACE "\n" ";" lines "${out}")
  foreach(line ${lines})
    if(line STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
    if(NOT name MATCHES "^IPC_[A-Za-z]+\\(")
      message(FATAL_ERROR "unexpected export: ${name}")
    endif()
  endforeach()
endif()
message(STATUS "${BINARY} exports the IPC API")
