# Shared build rules: warnings, sanitizers, the one output folder, Windows file names.

# Everything a built tree needs at run time lands here, so `out/` runs as it is.
set(QV_OUT_DIR "${CMAKE_BINARY_DIR}/out")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${QV_OUT_DIR}")
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY "${QV_OUT_DIR}")
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib")
set(CMAKE_BUILD_RPATH "\$ORIGIN")
set(CMAKE_INSTALL_RPATH "\$ORIGIN")
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

# Our own code builds without warnings; CI (QV_WERROR) makes any warning an error. Everything
# compiled here is ours: third-party code comes from system packages, whose headers CMake marks
# as system headers, so their warnings never show.
add_compile_options(-Wall -Wextra -Wshadow)
if(QV_WERROR)
  add_compile_options(-Werror)
endif()
if(QV_SANITIZE_ADDRESS AND QV_SANITIZE_THREAD)
  message(FATAL_ERROR "AddressSanitizer and ThreadSanitizer cannot be combined")
endif()
if(QV_SANITIZE_ADDRESS)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QV_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

set(QV_TEST_BIN_DIR "${CMAKE_BINARY_DIR}/tests")

# qv_sources(<var> <dir>): the library sources of a folder, i.e. every .cpp/.c that is not a test
# (*_test.cpp) or a Lua test file's native helpers (*_test_natives.cpp).
function(qv_sources var dir)
  file(GLOB srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$|_test_natives\\.cpp$")
  set(${var} ${srcs} PARENT_SCOPE)
endfunction()

# qv_windows_name(<target>): give a shared library or program the product's Windows file name,
# e.g. QVLuaRuntime.dll or QVBexmere.exe, even though it is an ELF file, and stamp it with the
# product version like every file the product ships.
function(qv_windows_name target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES SUFFIX ".exe")
  elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".dll")
  endif()
  if(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    qv_stamp_version(${target})
  endif()
endfunction()

# qv_test_program(<name> SOURCES ... LIBS ... [THREADED] [LOOP_CHECK] [RESOURCE_LOCK <lock>]): one
# GoogleTest program, registered with CTest test by test.
#   THREADED       the program runs threads (message loop, sockets, workers, child processes that
#                  do): CTest label `threaded`, built by the target qv_threaded_tests; CI runs
#                  these under ThreadSanitizer (./bootstrap test tsan).
#   LOOP_CHECK     after its tests, the test thread's message loop must hold no window, timer or
#                  descriptor watch (tests/support/loop_check.cpp).
#   RESOURCE_LOCK  its tests never run in parallel with others that name the same lock (a fixed
#                  port, processes ended by image name).
function(qv_test_program name)
  cmake_parse_arguments(T "THREADED;LOOP_CHECK" "RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
  if(T_LOOP_CHECK)
    list(APPEND T_SOURCES ${PROJECT_SOURCE_DIR}/tests/support/loop_check.cpp)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tests_support GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${QV_TEST_BIN_DIR}"
                                           BUILD_RPATH "${QV_OUT_DIR}")
  set(extra)
  if(T_THREADED)
    list(APPEND extra LABELS threaded)
    set_property(GLOBAL APPEND PROPERTY QV_THREADED_TESTS ${name})
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND extra RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  # One ENVIRONMENT entry only: discovered tests split a list of them into separate properties
  # (and would swallow the ones after). Test support finds the source folder compiled in.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "QV_OUT_DIR=${QV_OUT_DIR}" ${extra})
endfunction()

# qv_tests(<prefix> <dir> LIBS ... [THREADED <stem>... | THREADED ALL] [LOOP_CHECK]
#          [RESOURCE_LOCK <lock>]): one GoogleTest program per <dir>/*_test.cpp, named
# <prefix>_<file>, registered with CTest test by test. One program per file keeps a broken test
# file from taking the others down and lets CTest run them in parallel. THREADED names the files
# (stems such as message_loop_test, or ALL) whose programs are threaded; LOOP_CHECK and
# RESOURCE_LOCK apply to every program of the folder (see qv_test_program).
function(qv_tests prefix dir)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "LOOP_CHECK" "RESOURCE_LOCK" "LIBS;THREADED" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  foreach(test_file IN LISTS tests)
    get_filename_component(stem ${test_file} NAME_WE)
    set(options)
    if(stem IN_LIST T_THREADED OR "ALL" IN_LIST T_THREADED)
      list(APPEND options THREADED)
    endif()
    if(T_LOOP_CHECK)
      list(APPEND options LOOP_CHECK)
    endif()
    if(T_RESOURCE_LOCK)
      list(APPEND options RESOURCE_LOCK ${T_RESOURCE_LOCK})
    endif()
    qv_test_program(${prefix}_${stem} SOURCES ${test_file} LIBS ${T_LIBS} ${options})
  endforeach()
  foreach(stem IN LISTS T_THREADED)
    if(NOT stem STREQUAL "ALL" AND NOT EXISTS "${dir}/${stem}.cpp")
      message(FATAL_ERROR "qv_tests(${prefix}): THREADED names ${stem}, which is not a test file of ${dir}")
    endif()
  endforeach()
endfunction()

# qv_lua_tests(<prefix> <dir> [LIBS ...]): one program per <dir>/<name>_test.lua, named
# <prefix>_<name>_script_test, that runs the file through the installer library's registration
# (tests/script_host/script_host.h) as the test LuaFile.<stem>, with the loop check. The file's
# absolute path is compiled in. <dir>/<stem>_natives.cpp, when present, adds the native helpers the file needs.
function(qv_lua_tests prefix dir)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS "${dir}/*_test.lua")
  foreach(lua IN LISTS files)
    get_filename_component(stem ${lua} NAME_WE)
    string(REGEX REPLACE "_test$" "" subject ${stem})
    set(name ${prefix}_${subject}_script_test)
    set(sources ${PROJECT_SOURCE_DIR}/tests/script_host/lua_file_runner.cpp)
    set(natives ${dir}/${stem}_natives.cpp)
    if(EXISTS ${natives})
      list(APPEND sources ${natives})
    endif()
    qv_test_program(${name} SOURCES ${sources} LIBS tests_script_host ${T_LIBS} LOOP_CHECK)
    target_compile_definitions(${name} PRIVATE QV_LUA_TEST_FILE="${lua}" QV_LUA_TEST_NAME=${stem})
    if(EXISTS ${natives})
      target_compile_definitions(${name} PRIVATE QV_LUA_TEST_HAS_NATIVES)
    endif()
    # The runtime and the installer library bind to the program's one copy of the platform state.
    set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  endforeach()
endfunction()

# qv_threaded_tests_target(): the target qv_threaded_tests builds every THREADED test program and
# what it needs; called once, after every folder has declared its tests.
function(qv_threaded_tests_target)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  get_property(programs GLOBAL PROPERTY QV_THREADED_TESTS)
  add_custom_target(qv_threaded_tests)
  if(programs)
    add_dependencies(qv_threaded_tests ${programs})
  endif()
endfunction()

include(GoogleTest OPTIONAL)

# qv_stamp_version(<target>): after every link, stamp the built file with the product version
# ${QV_PRODUCT_VERSION} as its file and product version (tools/qv_stamp_version). qv_windows_name
# does this for every deliverable and stand-in.
function(qv_stamp_version target)
  get_target_property(stamped ${target} QV_VERSION_STAMPED)
  if(stamped)
    return()
  endif()
  set_target_properties(${target} PROPERTIES QV_VERSION_STAMPED ON)
  add_dependencies(${target} qv_stamp_version)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND $<TARGET_FILE:qv_stamp_version> $<TARGET_FILE:${target}> ${QV_PRODUCT_VERSION}
                     VERBATIM)
endfunction()
