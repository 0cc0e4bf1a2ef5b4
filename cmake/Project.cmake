# Shared build settings and helpers for every module.

include(${CMAKE_CURRENT_LIST_DIR}/embed.cmake)

add_compile_options(-Wall -Wextra)
# The sanitizers' reports need only file and line: line tables (-g1) instead of full debug
# information make the build about a quarter cheaper and its test programs a half smaller.
if(VT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g1 -O1)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VT_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g1 -O1)
  add_link_options(-fsanitize=address,undefined)
endif()

# vt_add_fuzzer(NAME <exe> SOURCES ... LIBS ...): a fuzz target of the folder's fuzz/.
#   - With VT_FUZZ (`make fuzz`, clang): the libFuzzer program, part of the target `fuzzers`.
#   - With VT_TESTS: the same target linked with the replay driver (engine/fuzz/replay_main.cpp)
#     in place of libFuzzer, and a CTest `fuzz_replay.<exe>` (label fuzz-replay) that feeds it,
#     once each, the files of its seed corpus fuzz/corpus/<exe>/ (which must hold some) and of
#     fuzz/regressions/<exe>/, the inputs of earlier findings (none yet is fine), and the files
#     INPUTS names (a folder's own test scripts, replayed where they are rather than copied),
#     under the sanitizers of the test build. `make fuzz` starts from the same corpus.
function(vt_add_fuzzer)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS;INPUTS" ${ARGN})
  if(VT_FUZZ)
    add_executable(${A_NAME} ${A_SOURCES})
    target_link_libraries(${A_NAME} PRIVATE ${A_LIBS})
    target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
    if(NOT TARGET fuzzers)
      add_custom_target(fuzzers)
    endif()
    add_dependencies(fuzzers ${A_NAME})
  elseif(VT_TESTS)
    add_executable(${A_NAME} ${A_SOURCES} ${CMAKE_SOURCE_DIR}/engine/fuzz/replay_main.cpp)
    target_link_libraries(${A_NAME} PRIVATE ${A_LIBS})
    set(_inputs ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
    add_test(NAME fuzz_replay.${A_NAME}
             COMMAND ${A_NAME} --need-inputs ${_inputs}/corpus/${A_NAME} ${_inputs}/regressions/${A_NAME}
                     ${A_INPUTS})
    set_tests_properties(fuzz_replay.${A_NAME} PROPERTIES LABELS fuzz-replay TIMEOUT 300)
  endif()
endfunction()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# The Linux players are the programs themselves, and a player runs on desktops that lack the
# build's packages: a library is taken from its static archive where Debian ships one (LZ4 and
# GIF here), and the plain programs carry the C++ runtime (see vt_add_program). What has no
# archive is listed in the README (tests/tools/player_libraries.py checks both programs).
find_library(VT_LZ4_LIBRARY NAMES liblz4.a lz4 REQUIRED)
find_library(VT_GIF_LIBRARY NAMES libgif.a gif REQUIRED)

# SDL2 two ways: the static archive (with the system libraries it needs linked dynamically)
# for the plain programs, the shared library for the *_dyn programs.
find_library(SDL2_STATIC_ARCHIVE NAMES libSDL2.a REQUIRED)
execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --static --libs sdl2
  OUTPUT_VARIABLE _sdl_static_libs OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(_sdl_static_libs UNIX_COMMAND "${_sdl_static_libs}")
list(REMOVE_ITEM _sdl_static_libs -lSDL2)
list(REMOVE_DUPLICATES _sdl_static_libs)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)

add_library(vt_sdl2_static INTERFACE)
target_include_directories(vt_sdl2_static INTERFACE ${SDL2_INCLUDE_DIRS})
target_link_libraries(vt_sdl2_static INTERFACE ${SDL2_STATIC_ARCHIVE} ${_sdl_static_libs})

# The shared library is linked as needed: a program whose code calls no SDL (the tools, which use
# the engine's files, images and log but never its window) does not load it, nor the fifty
# libraries it brings.
set(CMAKE_LINK_LIBRARY_USING_VT_AS_NEEDED "LINKER:--push-state,--as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_VT_AS_NEEDED_SUPPORTED TRUE)
add_library(vt_sdl2_shared INTERFACE)
target_include_directories(vt_sdl2_shared INTERFACE ${SDL2_INCLUDE_DIRS})
target_compile_options(vt_sdl2_shared INTERFACE ${SDL2_CFLAGS_OTHER})
target_link_libraries(vt_sdl2_shared INTERFACE "$<LINK_LIBRARY:VT_AS_NEEDED,${SDL2_LINK_LIBRARIES}>")

# For the libraries that call SDL (the engine's platform layer, the workstation's host): each
# program chooses the archive or the shared library by its VT_SDL_STATIC property (the shared one
# when unset), and because the libraries name it themselves, SDL comes after them on every link
# line, whatever a program or test links later (an undefined SDL symbol in an archive after the
# shared library is not resolved by a linker that drops libraries not yet needed).
add_library(vt_sdl2 INTERFACE)
target_link_libraries(vt_sdl2 INTERFACE
  $<IF:$<BOOL:$<TARGET_PROPERTY:VT_SDL_STATIC>>,vt_sdl2_static,vt_sdl2_shared>)

# Every test program runs in a view of the build folder that holds only what building its
# target alone makes (tests/support/run-in-view): a test that starts a program or reads a file
# its target does not depend on (add_dependencies) fails in the full build as it would in a
# fresh one. cmake/check-test-targets checks that every test program's tests run so.
set(VT_RUN_IN_VIEW ${CMAKE_SOURCE_DIR}/tests/support/run-in-view ${CMAKE_BINARY_DIR})

# vt_add_gtest(NAME <exe> LABEL <label> SOURCES ... [LIBS ...] [CASES <n> [TIMEOUT <s>]])
# One GoogleTest executable per subsystem, its tests run as vt_add_gtest_runs says (every case
# a CTest test of its own, with the label, unless CASES is given).
# Test programs take SDL as a shared library, through the libraries that call it.
function(vt_add_gtest)
  cmake_parse_arguments(A "" "NAME;LABEL;CASES;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT VT_TESTS)
    return()
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} vt_test_support GTest::gtest GTest::gtest_main
                        Threads::Threads)
  # The cases' own code is unoptimised (still under the sanitizers): the test sources are the
  # costliest files to compile, and what they exercise is built as the programs have it.
  if(VT_SANITIZE)
    target_compile_options(${A_NAME} PRIVATE -O0)
  endif()
  set(_runs PROGRAM ${A_NAME} LABEL ${A_LABEL})
  foreach(_option CASES TIMEOUT)
    if(A_${_option})
      list(APPEND _runs ${_option} ${A_${_option}})
    endif()
  endforeach()
  vt_add_gtest_runs(${_runs})
endfunction()

# vt_add_gtest_runs(PROGRAM <gtest exe> LABEL <label> [NAME <test>] [CASES <n>] [XVFB]
#                   [TIMEOUT <s>] [ENVIRONMENT ...])
# The CTest tests of a GoogleTest program, each run in the program's view of the build folder.
#   - Without CASES: one test per case (gtest_discover_tests), named as the case.
#   - With CASES: the cases in runs of at most that many, which CTest runs side by side: tests
#     NAME.1ofN .. NAME.NofN (NAME defaults to the program), N counted from the program's cases
#     each time it is linked (cmake/gtest_shards.cmake), a case in each run by GoogleTest's
#     sharding, each run's cases in a shuffled order (tests/support/run-shuffled). For programs whose cases share a costly start (a whole machine booted once
#     per process): a run starts it once for its cases, and the runs together still fill
#     every core.
#   - XVFB (needs CASES): each run in a real X server of its own (tests/support/run-in-xvfb),
#     when Xvfb is installed; the X libraries keep allocations until exit, so ENVIRONMENT
#     usually tells the leak checker about them.
# TIMEOUT is each run's (600 s when unset, for runs, a safety net for loaded machines; CTest's
# default for single cases).
function(vt_add_gtest_runs)
  cmake_parse_arguments(A "XVFB" "PROGRAM;LABEL;NAME;CASES;TIMEOUT" "ENVIRONMENT" ${ARGN})
  if(NOT VT_TESTS)
    return()
  endif()
  if(NOT A_NAME)
    set(A_NAME ${A_PROGRAM})
  endif()
  set(_env "VT_BIN_DIR=${VT_BIN_DIR}" ${A_ENVIRONMENT})
  set(_prefix ${VT_RUN_IN_VIEW})
  if(A_XVFB)
    find_program(XVFB_SERVER Xvfb)
    if(NOT XVFB_SERVER)
      return()
    endif()
    if(NOT A_CASES)
      message(FATAL_ERROR "vt_add_gtest_runs(${A_NAME}): XVFB runs need CASES")
    endif()
    set(_prefix ${CMAKE_SOURCE_DIR}/tests/support/run-in-xvfb env TV_TEST_VIDEO=x11 ${_prefix})
  endif()
  if(NOT A_CASES)
    set_property(TARGET ${A_PROGRAM} PROPERTY CROSSCOMPILING_EMULATOR ${VT_RUN_IN_VIEW})
    set(_timeout)
    if(A_TIMEOUT)
      set(_timeout TIMEOUT ${A_TIMEOUT})
    endif()
    gtest_discover_tests(${A_PROGRAM}
      PROPERTIES LABELS "${A_LABEL}" ENVIRONMENT "${_env}" ${_timeout}
      DISCOVERY_TIMEOUT 60)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  # A run's cases in a shuffled order, its seed read when the run starts and printed
  # (tests/support/run-shuffled): no case may lean on what another one left behind.
  set(_prefix ${CMAKE_SOURCE_DIR}/tests/support/run-shuffled ${CMAKE_SOURCE_DIR} ${_prefix})
  # The count of cases, written once per program each time it is linked.
  get_target_property(_counted ${A_PROGRAM} VT_CASES_FILE)
  if(NOT _counted)
    set(_counted ${CMAKE_CURRENT_BINARY_DIR}/${A_PROGRAM}_cases.cmake)
    set_property(TARGET ${A_PROGRAM} PROPERTY VT_CASES_FILE ${_counted})
    add_custom_command(TARGET ${A_PROGRAM} POST_BUILD
      COMMAND ${CMAKE_COMMAND} "-DCOMMAND=${VT_RUN_IN_VIEW};$<TARGET_FILE:${A_PROGRAM}>"
              -DOUT=${_counted} -P ${CMAKE_SOURCE_DIR}/cmake/gtest_shards.cmake
      VERBATIM)
  endif()
  # CTest reads this file: the runs, made from the count (longest first while CTest has no
  # times of its own yet: COST).
  set(_command "")
  foreach(_word IN LISTS _prefix)
    string(APPEND _command " [==[${_word}]==]")
  endforeach()
  string(APPEND _command " [==[$<TARGET_FILE:${A_PROGRAM}>]==]")
  set(_include ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_runs.cmake)
  file(GENERATE OUTPUT ${_include} CONTENT "if(EXISTS [==[${_counted}]==])
  include([==[${_counted}]==])
  math(EXPR _runs \"(\${_vt_cases} + ${A_CASES} - 1) / ${A_CASES}\")
  if(_runs LESS 1)
    set(_runs 1)
  endif()
  math(EXPR _last \"\${_runs} - 1\")
  foreach(_i RANGE \${_last})
    math(EXPR _n \"\${_i} + 1\")
    set(_test \"${A_NAME}.\${_n}of\${_runs}\")
    add_test(\${_test}${_command})
    set_tests_properties(\${_test} PROPERTIES LABELS [==[${A_LABEL}]==] TIMEOUT ${A_TIMEOUT} COST ${A_TIMEOUT}
      ENVIRONMENT \"GTEST_TOTAL_SHARDS=\${_runs};GTEST_SHARD_INDEX=\${_i};${_env}\")
  endforeach()
else()
  add_test([==[${A_NAME}_NOT_BUILT]==] [==[${A_NAME}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
endfunction()

# vt_add_xvfb_test(NAME <test> PROGRAM <gtest exe> LABEL <label> [CASES <n>] [TIMEOUT <s>]
#                  [ENVIRONMENT ...])
# The program's tests once more in real X servers (vt_add_gtest_runs ... XVFB), when Xvfb is
# installed; runs of 4 cases unless CASES says otherwise.
function(vt_add_xvfb_test)
  cmake_parse_arguments(A "" "NAME;PROGRAM;LABEL;CASES;TIMEOUT" "ENVIRONMENT" ${ARGN})
  if(NOT A_CASES)
    set(A_CASES 4)
  endif()
  set(_timeout)
  if(A_TIMEOUT)
    set(_timeout TIMEOUT ${A_TIMEOUT})
  endif()
  vt_add_gtest_runs(NAME ${A_NAME} PROGRAM ${A_PROGRAM} LABEL ${A_LABEL} CASES ${A_CASES} XVFB
                    ${_timeout} ENVIRONMENT ${A_ENVIRONMENT})
endfunction()

# vt_add_module(NAME <library> LABEL <label> [SUBDIRS ...] [LIBS ...] [CASES <n>])
# A module folder: every .cpp beside its CMakeLists.txt (and in SUBDIRS) forms the static library
# <library>, which links LIBS; every tests/*_test.cpp forms its test program <library>_tests,
# its cases run CASES at a time when given (vt_add_gtest_runs).
function(vt_add_module)
  cmake_parse_arguments(A "" "NAME;LABEL;CASES" "SUBDIRS;LIBS" ${ARGN})
  set(_globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_dir ${A_SUBDIRS})
    list(APPEND _globs ${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/*.cpp)
  endforeach()
  file(GLOB _src CONFIGURE_DEPENDS ${_globs})
  add_library(${A_NAME} STATIC ${_src})
  target_include_directories(${A_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${A_NAME} PUBLIC ${A_LIBS})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(_tests)
    set(_cases)
    if(A_CASES)
      set(_cases CASES ${A_CASES})
    endif()
    vt_add_gtest(NAME ${A_NAME}_tests LABEL ${A_LABEL} SOURCES ${_tests} LIBS ${A_NAME} ${_cases})
  endif()
endfunction()

# vt_add_script_tests(NAME <test> DIR <folder> DRIVER <program or target> LABEL <label>
#                     [ARGS ...] [EXT .lua])
# Runs every script of a folder through a driver and compares its standard output with
# the .out file beside it. One CTest entry per folder; each script is reported by name.
function(vt_add_script_tests)
  cmake_parse_arguments(A "" "NAME;DIR;DRIVER;LABEL;EXT;TIMEOUT" "ARGS" ${ARGN})
  if(NOT VT_TESTS)
    return()
  endif()
  if(NOT A_EXT)
    set(A_EXT .lua)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  if(TARGET ${A_DRIVER})
    set(_driver $<TARGET_FILE:${A_DRIVER}>)
  else()
    set(_driver ${A_DRIVER})
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME ${A_NAME}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/tools/script_tests.py
            --driver ${_driver} --ext ${A_EXT} ${A_DIR} -- ${A_ARGS})
  set_tests_properties(${A_NAME} PROPERTIES LABELS "${A_LABEL}" TIMEOUT ${A_TIMEOUT})
endfunction()

# vt_add_program(NAME <name> SOURCES ... LIBS ...): builds <name> with SDL2 static and
# <name>_dyn with SDL2 shared. <name> is also the Linux player of exported carts.
function(vt_add_program)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  set_target_properties(${A_NAME} PROPERTIES VT_SDL_STATIC ON)
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} Threads::Threads ${CMAKE_DL_LIBS})
  # (the sanitizers bring their own allocator hooks, which a static C++ runtime would shadow)
  if(NOT VT_SANITIZE AND NOT VT_FUZZ)
    target_link_options(${A_NAME} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  add_executable(${A_NAME}_dyn ${A_SOURCES})
  target_link_libraries(${A_NAME}_dyn PRIVATE ${A_LIBS} Threads::Threads ${CMAKE_DL_LIBS})
endfunction()
