# What the Windows build takes from the Linux machine that cross-builds it: the header-only
# libraries of Debian's packages. Their folder, /usr/include, holds Linux's own headers too
# (libcurl's among them), so it is never put on the include path: the build gathers the two
# libraries' headers alone in a folder of its own.
# - nlohmann-json: the headers of nlohmann-json3-dev.
# - cpp-httplib, for the tests' fakes: Debian's libcpp-httplib-dev splits the library into a
#   header of declarations and a Linux shared library, so the whole header comes from the source
#   package cpp-httplib, Debian's patches applied (scripts/windows unpacks it).
set(QUORVEL_HEADER_ONLY_DIR ${CMAKE_BINARY_DIR}/header-only)
set(QUORVEL_HTTPLIB_HEADER ${PROJECT_SOURCE_DIR}/build/debian-sources/httplib.h
    CACHE FILEPATH "The whole httplib.h of Debian's source package cpp-httplib")
file(MAKE_DIRECTORY ${QUORVEL_HEADER_ONLY_DIR})
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "/usr/include/nlohmann is missing: install nlohmann-json3-dev")
endif()
file(CREATE_LINK /usr/include/nlohmann ${QUORVEL_HEADER_ONLY_DIR}/nlohmann SYMBOLIC)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${QUORVEL_HEADER_ONLY_DIR})

if(QUORVEL_BUILD_TESTS)
  if(NOT EXISTS ${QUORVEL_HTTPLIB_HEADER})
    message(FATAL_ERROR "${QUORVEL_HTTPLIB_HEADER} is missing: bash scripts/windows unpacks it")
  endif()
  set(QUORVEL_HTTPLIB_DIR ${CMAKE_BINARY_DIR}/httplib)
  configure_file(${QUORVEL_HTTPLIB_HEADER} ${QUORVEL_HTTPLIB_DIR}/httplib.h COPYONLY)
  add_library(quorvel_httplib INTERFACE)
  target_include_directories(quorvel_httplib SYSTEM INTERFACE ${QUORVEL_HTTPLIB_DIR})
  # windows.h in full defines `interface`, a word the sources use.
  target_compile_definitions(quorvel_httplib INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_libraries(quorvel_httplib INTERFACE ws2_32)
endif()
