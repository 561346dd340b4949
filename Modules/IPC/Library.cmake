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
add_test(NAME ipc_library_exports
  COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:IPC> -DONLY=ON
          -P ${CMAKE_CURRENT_SOURCE_DIR}/CheckExports.cmake)
