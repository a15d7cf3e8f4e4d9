# The Windows packages, made by `cpack --preset win64`: an installer for the current user (NSIS,
# with Debian's makensis) and a zip that runs wherever it is unpacked. Both hold the program with
# its images beside it, the DLLs it loads (Qt; libcurl, nghttp2 and zlib; the mingw-w64 runtime)
# and the Qt plugins it loads by name; nothing of the system's own, nor of Wine's.

# The program and its images, at the top of the package, as Windows programs are laid out.
install(TARGETS quorvel RUNTIME DESTINATION .)
list(TRANSFORM QUORVEL_RESOURCE_FILES PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE QUORVEL_RESOURCE_PATHS)
install(FILES ${QUORVEL_RESOURCE_PATHS} ${QUORVEL_SHOWN_SIZE_FILES} DESTINATION .)

# The plugins that Qt loads by name, in the folders beside the program where it looks for them:
# the platform (windows), the style of the system's widgets, the images' formats.
set(QUORVEL_QT_PLUGINS platforms/qwindows styles/qwindowsvistastyle imageformats/qgif imageformats/qico
    imageformats/qjpeg)
set(QUORVEL_QT_PLUGIN_FILES)
foreach(plugin IN LISTS QUORVEL_QT_PLUGINS)
  set(file ${QUORVEL_WIN64_PREFIX}/qt5/plugins/${plugin}.dll)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "The Qt plugin ${file} is missing from the Windows toolchain")
  endif()
  get_filename_component(folder ${plugin} DIRECTORY)
  install(FILES ${file} DESTINATION ${folder})
  list(APPEND QUORVEL_QT_PLUGIN_FILES ${file})
endforeach()

# The DLLs that the program and the plugins import, found by reading their import tables with
# objdump, in the toolchain's folders only: what is found nowhere there is the system's own.
set(QUORVEL_DLL_FOLDERS ${QUORVEL_WIN64_PREFIX}/qt5/bin ${QUORVEL_WIN64_PREFIX}/curl/bin ${QUORVEL_MINGW_RUNTIME_DIRS})
install(CODE "set(QUORVEL_PROGRAM \"$<TARGET_FILE:quorvel>\")
  set(QUORVEL_QT_PLUGIN_FILES \"${QUORVEL_QT_PLUGIN_FILES}\")
  set(QUORVEL_DLL_FOLDERS \"${QUORVEL_DLL_FOLDERS}\")")
install(SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/runtime_dlls.cmake)

set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR Mendrix)
set(CPACK_PACKAGE_HOMEPAGE_URL https://www.mendrix.com/quorvel)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "chat with Zelmo, an AI assistant")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Quorvel)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Quorvel)
set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_STRIP_FILES ON)

# The installer: the project's own template (NSIS.template.in, found on CMAKE_MODULE_PATH), since
# CPack's installs for all users with administrator rights.
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_SOURCE_DIR})
set(CPACK_NSIS_PACKAGE_NAME Quorvel)
set(CPACK_NSIS_DISPLAY_NAME Quorvel)
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/resources/quorvel.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/resources/quorvel.ico)
set(CPACK_NSIS_UNINSTALL_NAME Uninstall)

# The zip holds one folder named after the package (CPack's default for archives), which runs
# wherever it is unpacked.

include(CPack)
