# Where Wine finds what the Windows build's programs load: the Qt DLLs and
# plugins of the Qt for Windows build, and the compiler's runtime DLLs
# (libstdc++, libgcc, winpthread). scripts/lib/wine_run.sh reads the file.
set(dirs)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}")
    # The compiler names the bare file when it does not know it: look in the
    # mingw-w64 tree.
    file(GLOB_RECURSE found /usr/${PANEL_MINGW_TRIPLE}/lib/${dll} /usr/lib/gcc/${PANEL_MINGW_TRIPLE}/*/${dll})
    list(FILTER found INCLUDE REGEX "posix|/usr/${PANEL_MINGW_TRIPLE}/lib/")
    list(GET found 0 found)
  endif()
  get_filename_component(dir "${found}" DIRECTORY)
  list(APPEND dirs "${dir}")
endforeach()
if(PANEL_WINDOWS_QT_PREFIX)
  list(PREPEND dirs "${PANEL_WINDOWS_QT_PREFIX}/bin")
endif()
list(REMOVE_DUPLICATES dirs)
set(PANEL_WINE_DLL_DIRS "${dirs}" CACHE INTERNAL "")
list(JOIN dirs "\" \"" quoted)
set(plugins "")
if(PANEL_WINDOWS_QT_PREFIX)
  set(plugins "${PANEL_WINDOWS_QT_PREFIX}/plugins")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/wine/paths
  "# Written by cmake/windows/WinePaths.cmake.\nPANEL_WINE_DLL_DIRS=(\"${quoted}\")\nPANEL_WINE_QT_PLUGINS=\"${plugins}\"\n")

# Qt's own Chinese texts (the buttons of a question, the file dialogs) for
# the programs of the build folder, where the packages carry them too:
# Debian's translation (the same file for every system) in translations/
# beside the programs.
set(PANEL_QT_CHINESE_TRANSLATION /usr/share/qt6/translations/qtbase_zh_CN.qm)
if(EXISTS ${PANEL_QT_CHINESE_TRANSLATION})
  file(COPY ${PANEL_QT_CHINESE_TRANSLATION} DESTINATION ${CMAKE_BINARY_DIR}/translations)
endif()
