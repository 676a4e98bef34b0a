# Project-wide build helpers: flags for our own targets and test registration.

# Static run-time libraries, so every binary imports only Windows system DLLs.
string(APPEND CMAKE_EXE_LINKER_FLAGS " -static -static-libgcc -static-libstdc++")
string(APPEND CMAKE_SHARED_LINKER_FLAGS " -static -static-libgcc -static-libstdc++")

# Wine's debugger reads DWARF up to version 4: with GCC's default of 5 its backtraces
# show no function names or lines. Only the build types that carry debug information.
add_compile_options(
  "$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<CONFIG:Debug,RelWithDebInfo>>:-gdwarf-4>")

# Reproducible binaries: no link time stamp, and no source or build folder in the code
# (assertion texts, __FILE__), so two builds of one commit give the same bytes.
string(APPEND CMAKE_EXE_LINKER_FLAGS " -Wl,--no-insert-timestamp")
string(APPEND CMAKE_SHARED_LINKER_FLAGS " -Wl,--no-insert-timestamp")

# Flags for code of our own (not for GoogleTest).
function(twinleaf_target target)
  target_compile_features(${target} PRIVATE cxx_std_17)
  target_compile_definitions(${target} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
    _WIN32_WINNT=0x0601 WINVER=0x0601)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra -Werror
      -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build>)
endfunction()

# The code-page settings a test can run under: name and the locale variables (comma
# separated) that give Wine its code pages. ja_JP.UTF-8 gives system and thread code
# page 932, C.UTF-8 gives 1252; the last pair gives a system code page of 1252 with a
# thread code page of 932, as an English system with Japanese user formats has.
set(TWINLEAF_CODEPAGE_SETTINGS
  "cp932|LC_ALL=ja_JP.UTF-8"
  "cp1252|LC_ALL=C.UTF-8"
  "cp1252-thread932|LC_ALL=,LC_CTYPE=C.UTF-8,LC_MESSAGES=ja_JP.UTF-8")

# twinleaf_add_gtest(<target> SOURCES ... [LIBS ...] [BOTH_CODEPAGES] [MIXED_CODEPAGES] [UI])
# Builds a GoogleTest executable and registers its tests with CTest, run through Wine.
# Tests run under the Japanese setting; BOTH_CODEPAGES runs them under the Western one
# too, MIXED_CODEPAGES under the system/thread pair as well.
# UI tests run one at a time: Wine GUI programs on one display disturb each other's focus.
function(twinleaf_add_gtest target)
  cmake_parse_arguments(ARG "BOTH_CODEPAGES;MIXED_CODEPAGES;UI" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  twinleaf_target(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} twinleaf_test_main)
  # Every test program runs beside the document API stand-in, which the product's
  # libraries import and the plug-in loads.
  add_dependencies(${target} xdwapi)
  list(GET TWINLEAF_CODEPAGE_SETTINGS 0 settings)
  if(ARG_BOTH_CODEPAGES OR ARG_MIXED_CODEPAGES)
    list(GET TWINLEAF_CODEPAGE_SETTINGS 1 western)
    list(APPEND settings ${western})
  endif()
  if(ARG_MIXED_CODEPAGES)
    list(GET TWINLEAF_CODEPAGE_SETTINGS 2 mixed)
    list(APPEND settings ${mixed})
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
    set(props LABELS ${label} TIMEOUT 300)
    if(ARG_UI)
      list(APPEND props RUN_SERIAL TRUE)
    endif()
    set(list_name ${target}_${name}_TESTS)
    string(REPLACE "-" "_" list_name "${list_name}")
    gtest_discover_tests(${target}
      TEST_PREFIX "${name}."
      TEST_LIST ${list_name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      PROPERTIES ${props})
    # The locale variables go on in a file of their own, read after the discovered tests:
    # discovery would split a list of several variables into separate properties.
    string(REPLACE "," ";" locale "${locale}")
    set(environment_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}_environment.cmake)
    file(WRITE ${environment_file}
      "foreach(test IN LISTS ${list_name})\n"
      "  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT \"${locale}\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${environment_file})
  endforeach()
endfunction()
