# wf_output_plugin(<name> <sources...>) builds lib<name>.so into the staged engine folder: one
# self-contained shared library against sound/plugin.h and the helpers here, exporting only
# the PLUG_ entry points (written once in plugin_entry.cpp over the plug-in's backend table,
# output_backend.h). It never links the engine, nor the D-Bus library, which it loads at run
# time (dbus_client.cpp) and takes only the header from.
set(WF_PLUGIN_COMMON_DIR ${CMAKE_CURRENT_LIST_DIR})
pkg_check_modules(WF_DBUS REQUIRED dbus-1)

function(wf_output_plugin name)
  add_library(${name} SHARED ${ARGN} ${WF_PLUGIN_COMMON_DIR}/plug_error.cpp
                             ${WF_PLUGIN_COMMON_DIR}/wall_pacer.cpp
                             ${WF_PLUGIN_COMMON_DIR}/record_format.cpp
                             ${WF_PLUGIN_COMMON_DIR}/retry_pause.cpp
                             ${WF_PLUGIN_COMMON_DIR}/dbus_client.cpp
                             ${WF_PLUGIN_COMMON_DIR}/rtkit_request.cpp
                             ${WF_PLUGIN_COMMON_DIR}/thread_priority.cpp
                             ${WF_PLUGIN_COMMON_DIR}/playback_session.cpp
                             ${WF_PLUGIN_COMMON_DIR}/device_events.cpp
                             ${WF_PLUGIN_COMMON_DIR}/output_report.cpp
                             ${WF_PLUGIN_COMMON_DIR}/plugin_entry.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_include_directories(${name} SYSTEM PRIVATE ${WF_DBUS_INCLUDE_DIRS})
  target_link_libraries(${name} PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
  set_target_properties(${name} PROPERTIES PREFIX "lib" OUTPUT_NAME ${name}
                        LIBRARY_OUTPUT_DIRECTORY ${WF_STAGE_LIB}
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # Never unloaded: the ALSA error handler and thread-local text live in the library.
  target_link_options(${name} PRIVATE -Wl,-z,nodelete)
  if(NOT WF_SANITIZE)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  wf_strict(${name})
endfunction()
