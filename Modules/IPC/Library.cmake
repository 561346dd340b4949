# The IPC shared library: the whole module with one public header, exporting
# exactly the IPC_* functions. A version script keeps every other symbol
# local, the kit's and the standard library's template instances included.
set(_ipc_version_script ${CMAKE_CURRENT_BINARY_DIR}/IPC.map)
file(WRITE ${_ipc_version_script}
  "{\n  global:\n    extern \"C++\" {\n      IPC_*;\n    };\n  local:\n    *;\n};\n")

add_library(IPC SHARED ${CMAKE_CURRENT_SOURCE_DIR}/src/Host/IPC_Library.cpp)
target_link_libraries(IPC PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,ipc_module>" Threads::Threads)
target_include_directories(IPC PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_options(IPC PRIVATE "LINKER:--version-script=${_ipc_version_script}")
set_target_properties(IPC PROPERTIES LINK_DEPENDS ${_ipc_version_script})

# The library's dynamic symbol table must hold the ten exports and nothing else.
set(_ipc_export_check ${CMAKE_CURRENT_BINARY_DIR}/IPC_ExportCheck.cmake)
file(WRITE ${_ipc_export_check} [=[
execute_process(COMMAND nm -D --defined-only --demangle ${LIB}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found "")
foreach(line ${lines})
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  if(NOT name MATCHES "^IPC_[A-Za-z]+\\(")
    message(FATAL_ERROR "unexpected export: ${name}")
  endif()
  list(APPEND found "${name}")
endforeach()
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
  list(FIND found "${e}" idx)
  if(idx EQUAL -1)
    message(FATAL_ERROR "missing export: ${e}")
  endif()
endforeach()
list(LENGTH found n)
message(STATUS "${n} exports, all IPC_*")
]=])
add_test(NAME ipc_library_exports
  COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:IPC> -P ${_ipc_export_check})
