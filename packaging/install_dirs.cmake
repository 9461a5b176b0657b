# Installation folders, relative to the prefix, following the FHS rules for games:
# the command in games/, architecture-dependent game files under lib/games/, pictures and
# music under share/games/. The sound library and its plug-ins go to the (multiarch) library
# folder, its headers to include/kla/.
include(GNUInstallDirs)

set(WF_INSTALL_GAMESDIR "games" CACHE STRING "Folder of the wiesenfund command")
set(WF_INSTALL_GAMELIBDIR "lib/games/wiesenfund" CACHE STRING
    "Folder of the game's executable and its engine links")
set(WF_INSTALL_GAMEDATADIR "${CMAKE_INSTALL_DATAROOTDIR}/games/wiesenfund" CACHE STRING
    "Folder of the game's pictures and music")

set(KLA_SOVERSION 0)
set(KLA_INSTALL_PLUGINDIR "${CMAKE_INSTALL_LIBDIR}/kla/plugins")
set(KLA_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/kla")

# The engine takes its plug-in folder as a prefix, so these end in "/".
set(KLA_INSTALL_FULL_PLUGINDIR "${CMAKE_INSTALL_PREFIX}/${KLA_INSTALL_PLUGINDIR}/")
file(RELATIVE_PATH KLA_PLUGINDIR_FROM_BINDIR "/root/${CMAKE_INSTALL_BINDIR}"
     "/root/${KLA_INSTALL_PLUGINDIR}")
set(KLA_PLUGINDIR_FROM_BINDIR "${KLA_PLUGINDIR_FROM_BINDIR}/")

# The game's working folder (executable and data/) and the engine folder beside it.
set(WF_INSTALL_GAMEDIR "${WF_INSTALL_GAMELIBDIR}/wiesenfund")
set(WF_INSTALL_ENGINEDIR "${WF_INSTALL_GAMELIBDIR}/vadazu0.10/lib")
