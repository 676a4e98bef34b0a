# The libraries of others that the build uses, found here once: zlib (built for the
# target), the stb image headers and the GoogleTest sources (both built with our code).
# A missing one stops the configure step with the package that provides it.

find_library(TWINLEAF_ZLIB NAMES libz.a z)
if(NOT TWINLEAF_ZLIB)
  message(FATAL_ERROR "zlib for ${TOOLCHAIN_PREFIX} not found (Debian package libz-mingw-w64-dev)")
endif()
add_library(twinleaf_zlib INTERFACE)
target_link_libraries(twinleaf_zlib INTERFACE ${TWINLEAF_ZLIB})

# Header-only and source-only packages sit on the build machine, outside the target root.
find_path(TWINLEAF_STB_DIR stb_image.h
  PATHS ${TWINLEAF_HOST_PREFIX}/include/stb NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT TWINLEAF_STB_DIR)
  message(FATAL_ERROR "stb_image.h not found under ${TWINLEAF_HOST_PREFIX}/include/stb (Debian package libstb-dev)")
endif()
add_library(twinleaf_stb INTERFACE)
target_include_directories(twinleaf_stb SYSTEM INTERFACE ${TWINLEAF_STB_DIR})

find_path(TWINLEAF_GOOGLETEST_DIR googletest/CMakeLists.txt
  PATHS ${TWINLEAF_HOST_PREFIX}/src/googletest NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT TWINLEAF_GOOGLETEST_DIR)
  message(FATAL_ERROR "GoogleTest sources not found under ${TWINLEAF_HOST_PREFIX}/src/googletest (Debian package googletest)")
endif()
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TWINLEAF_GOOGLETEST_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
