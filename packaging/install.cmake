# Installation rules (cmake --install, DESTDIR-aware). Components: "runtime" (the library and
# its plug-ins), "dev" (headers, development link, kla.pc), "game", "game-data", "klaplay".
# The staged tree in the build folder is unaffected; only install rules live here.

# wf_install_link(LINK TARGET COMPONENT): a symbolic link LINK -> TARGET, both relative to the
# prefix. The link itself is relative, so the tree can be installed under any prefix.
function(wf_install_link link target component)
  get_filename_component(link_dir "/root/${link}" DIRECTORY)
  file(RELATIVE_PATH relative "${link_dir}" "/root/${target}")
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${link}\")
    get_filename_component(dir \"\${link}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${dir}\")
    message(STATUS \"Installing: \${link} -> ${relative}\")
    file(CREATE_LINK \"${relative}\" \"\${link}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")"
    COMPONENT ${component})
endfunction()

# ---- The library for other programs --------------------------------------------------------
# The soname carries the interface generation; the file name follows the project version.
set_target_properties(kla PROPERTIES
  SOVERSION ${KLA_SOVERSION}
  VERSION ${KLA_SOVERSION}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
install(TARGETS kla
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)

# Output plug-ins are opened by path, never linked: no soname.
set(WF_PLUGIN_TARGETS plug-alsa plug-dsp plug-arts)
foreach(plugin ${WF_PLUGIN_TARGETS})
  set_target_properties(${plugin} PROPERTIES NO_SONAME ON)
  install(TARGETS ${plugin} LIBRARY DESTINATION ${KLA_INSTALL_PLUGINDIR} COMPONENT runtime)
endforeach()

# kla.h, plugin.h and whatever kla.h includes from its own folder.
set(KLA_HEADERS ${PROJECT_SOURCE_DIR}/sound/kla.h ${PROJECT_SOURCE_DIR}/sound/plugin.h)
file(STRINGS ${PROJECT_SOURCE_DIR}/sound/kla.h kla_local_includes REGEX "^#include \"")
foreach(line ${kla_local_includes})
  string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
  list(APPEND KLA_HEADERS ${PROJECT_SOURCE_DIR}/sound/${header})
endforeach()
install(FILES ${KLA_HEADERS} DESTINATION ${KLA_INSTALL_INCLUDEDIR} COMPONENT dev)

# kla.pc names the prefix the tree is installed under, which is known only at install time.
set(prefix "@prefix@")
configure_file(${PROJECT_SOURCE_DIR}/packaging/kla.pc.in ${PROJECT_BINARY_DIR}/packaging/kla.pc.in
               @ONLY)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/packaging/kla.pc.in\"
                 \"${PROJECT_BINARY_DIR}/packaging/kla.pc\" @ONLY)"
  COMPONENT dev)
install(FILES ${PROJECT_BINARY_DIR}/packaging/kla.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# ---- klaplay ----------------------------------------------------------------------------------
if(TARGET klaplay)
  install(TARGETS klaplay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT klaplay)
  if(EXISTS ${PROJECT_SOURCE_DIR}/tools/klaplay/klaplay.1)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/klaplay/klaplay.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT klaplay)
  endif()
endif()

# ---- The game ---------------------------------------------------------------------------------
# The game's working folder holds the executable and data/, the engine and its plug-ins are at
# ../vadazu0.10/lib/ from there. Here both are links into the shared folders.
if(TARGET wiesenfund)
  install(TARGETS wiesenfund RUNTIME DESTINATION ${WF_INSTALL_GAMEDIR} COMPONENT game)
  wf_install_link(${WF_INSTALL_GAMEDIR}/data ${WF_INSTALL_GAMEDATADIR}/data game)
  wf_install_link(${WF_INSTALL_ENGINEDIR}/libkla.so.${KLA_SOVERSION}
                  ${CMAKE_INSTALL_LIBDIR}/libkla.so.${KLA_SOVERSION} game)
  foreach(plugin ${WF_PLUGIN_TARGETS})
    wf_install_link(${WF_INSTALL_ENGINEDIR}/lib${plugin}.so
                    ${KLA_INSTALL_PLUGINDIR}/lib${plugin}.so game)
  endforeach()

  set(WF_DATA_FILES)
  foreach(name Narzise4 Buntei Gras2 Tux Kro_bl Tulpe Tulpe2 Nadeln Mauer Hase Ostern)
    list(APPEND WF_DATA_FILES ${WF_STAGE_DATA}/${name}.bmp)
  endforeach()
  foreach(name Hintergrund Eierfund Finale)
    list(APPEND WF_DATA_FILES ${WF_STAGE_DATA}/${name}.mp3)
  endforeach()
  install(FILES ${WF_DATA_FILES} DESTINATION ${WF_INSTALL_GAMEDATADIR}/data COMPONENT game-data)
endif()
