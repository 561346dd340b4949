# The fuzz targets: <name>_fuzzer.cc with its seeds in corpus/<name>/, and the
# library whose parser it drives.
set(PORTAL_FUZZERS stream_decoder pickle routing envelope remote_list local_record verify_list
                   command_line base64 format)
set(PORTAL_FUZZ_LIBS_stream_decoder ipc_module)
set(PORTAL_FUZZ_LIBS_pickle ipc_kit)
set(PORTAL_FUZZ_LIBS_routing ipc_module)
set(PORTAL_FUZZ_LIBS_envelope vxdl_app)
set(PORTAL_FUZZ_LIBS_remote_list vxdl_app)
set(PORTAL_FUZZ_LIBS_local_record vxdl_app)
set(PORTAL_FUZZ_LIBS_verify_list vxdl_app)
set(PORTAL_FUZZ_LIBS_command_line launcher_core)
set(PORTAL_FUZZ_LIBS_base64 qmbase_core)
set(PORTAL_FUZZ_LIBS_format qmbase_core)
