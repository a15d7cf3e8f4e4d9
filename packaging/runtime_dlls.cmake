# At installation (cmake --install, cpack): the DLLs that the program and its Qt plugins import,
# read from their import tables with objdump, in turn until no new one comes, and found in the
# toolchain's folders alone; what is found nowhere there is the system's own. Set before:
# QUORVEL_PROGRAM, QUORVEL_QT_PLUGIN_FILES and QUORVEL_DLL_FOLDERS (packaging/windows.cmake).
cmake_policy(SET CMP0011 NEW)  # this file's policies stay in it
cmake_policy(SET CMP0057 NEW)  # IN_LIST
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND x86_64-w64-mingw32-objdump)

# CMake compares Windows' DLL names in lower case, and the toolchain's Qt names its DLLs with
# capitals on a Linux file system, which tells the two apart: a DLL left unresolved is looked for
# again by its name in any case.
set(available)
foreach(folder IN LISTS QUORVEL_DLL_FOLDERS)
  file(GLOB found "${folder}/*.dll")
  list(APPEND available ${found})
endforeach()

set(dlls)
set(to_read EXECUTABLES "${QUORVEL_PROGRAM}" MODULES ${QUORVEL_QT_PLUGIN_FILES})
while(to_read)
  file(GET_RUNTIME_DEPENDENCIES ${to_read}
    RESOLVED_DEPENDENCIES_VAR resolved UNRESOLVED_DEPENDENCIES_VAR unresolved
    DIRECTORIES ${QUORVEL_DLL_FOLDERS})
  foreach(name IN LISTS unresolved)
    foreach(file IN LISTS available)
      get_filename_component(file_name "${file}" NAME)
      string(TOLOWER "${file_name}" file_name)
      string(TOLOWER "${name}" name)
      if(file_name STREQUAL name)
        list(APPEND resolved "${file}")
      endif()
    endforeach()
  endforeach()
  set(new)
  foreach(file IN LISTS resolved)
    if(NOT file IN_LIST dlls)
      list(APPEND dlls "${file}")
      list(APPEND new "${file}")
    endif()
  endforeach()
  set(to_read)
  if(new)
    set(to_read LIBRARIES ${new})
  endif()
endwhile()

list(LENGTH dlls count)
message(STATUS "Runtime DLLs found by their import tables: ${count}")
file(INSTALL ${dlls} DESTINATION "${CMAKE_INSTALL_PREFIX}")
