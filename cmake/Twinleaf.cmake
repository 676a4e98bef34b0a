# Project-wide build helpers: flags for our own targets and test registration.

# Static run-time libraries, so every binary imports only Windows system DLLs.
string(APPEND CMAKE_EXE_LINKER_FLAGS " -static -static-libgcc -static-libstdc++")
string(APPEND CMAKE_SHARED_LINKER_FLAGS " -static -static-libgcc -static-libstdc++")

# Wine's debugger reads DWARF up to version 4: with GCC's default of 5 its backtraces
# show no function names or lines. Only the build types that carry debug information.
add_compile_options(
  "$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<CONFIG:Debug,RelWithDebInfo>>:-gdwarf-4>")

# Flags for code of our own (not for GoogleTest).
function(twinleaf_target target)
  target_compile_features(${target} PRIVATE cxx_std_17)
  target_compile_definitions(${target} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
    _WIN32_WINNT=0x0601 WINVER=0x0601)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra -Werror>)
endfunction()

# The code-page settings a test can run under: name and the Unix locale that gives
# Wine its ANSI code page (ja_JP.UTF-8: 932, C.UTF-8: 1252).
set(TWINLEAF_CODEPAGE_SETTINGS
  "cp932|ja_JP.UTF-8"
  "cp1252|C.UTF-8")

# twinleaf_add_gtest(<target> SOURCES ... [LIBS ...] [BOTH_CODEPAGES] [UI])
# Builds a GoogleTest executable and registers its tests with CTest, run through Wine.
# Tests run under the Japanese setting; BOTH_CODEPAGES runs them under the Western one too.
# UI tests run one at a time: Wine GUI programs on one display disturb each other's focus.
function(twinleaf_add_gtest target)
  cmake_parse_arguments(ARG "BOTH_CODEPAGES;UI" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  twinleaf_target(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  set(settings ${TWINLEAF_CODEPAGE_SETTINGS})
  if(NOT ARG_BOTH_CODEPAGES)
    list(GET settings 0 first)
    set(settings ${first})
  endif()
  foreach(setting ${settings})
    string(REPLACE "|" ";" fields "${setting}")
    list(GET fields 0 name)
    list(GET fields 1 locale)
    # Discovery passes each property value as one word, so one label per test:
    # ctest -L takes a regex, so -L cp932 also picks cp932-ui, and -L ui the UI tests.
    set(label ${name})
    if(ARG_UI)
      set(label ${name}-ui)
    endif()
    set(props LABELS ${label}
      ENVIRONMENT "LC_ALL=${locale}"
      TIMEOUT 300)
    if(ARG_UI)
      list(APPEND props RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${target}
      TEST_PREFIX "${name}."
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      PROPERTIES ${props})
  endforeach()
endfunction()
