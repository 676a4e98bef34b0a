# Cross build of what ships, Twinleaf.dll, with the win32 thread variant of the same
# compiler: its static run-time needs no POSIX-threads library, whose records and slots
# outlive a DLL that is freed. The tests' configuration (toolchain-mingw32.cmake) builds
# this one inside it (plugin/CMakeLists.txt).
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw32.cmake)
set(CMAKE_C_COMPILER ${TOOLCHAIN_PREFIX}-gcc-win32)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-win32)
