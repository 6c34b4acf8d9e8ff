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

add_compile_options(-Wall -Wextra)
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

# qv_sources(<var> <dir>): the library sources of a folder, i.e. every .cpp/.c that is not a test.
function(qv_sources var dir)
  file(GLOB srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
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

# qv_tests(<prefix> <dir> LIBS ...): one GoogleTest program per <dir>/*_test.cpp, named
# <prefix>_<file>, registered with CTest test by test. One program per file keeps a broken test
# file from taking the others down and lets CTest run them in parallel.
function(qv_tests prefix dir)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  foreach(test_file IN LISTS tests)
    get_filename_component(stem ${test_file} NAME_WE)
    set(name ${prefix}_${stem})
    add_executable(${name} ${test_file})
    target_link_libraries(${name} PRIVATE ${T_LIBS} qv_test_support GTest::gtest GTest::gtest_main)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${QV_TEST_BIN_DIR}"
                                             BUILD_RPATH "${QV_OUT_DIR}")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "QV_OUT_DIR=${QV_OUT_DIR}\\;QV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endforeach()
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
