# Compile settings for the project's own targets.
#
#   dv_target_defaults(<target>)  warnings as errors, sanitizers when enabled
#   dv_add_library(<name> [STATIC] SOURCES ... LINKS ...)
#   dv_add_gtest(<name> SOURCES ... LINKS ... [LABELS ...])

set(DV_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wnull-dereference
    -Wformat=2 -Werror)

if(DV_SANITIZE)
  set(DV_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined)
endif()
if(DV_TSAN)
  set(DV_SAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()

function(dv_target_defaults target)
  target_compile_options(${target} PRIVATE ${DV_WARNINGS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  if(DV_SANITIZE OR DV_TSAN)
    target_compile_options(${target} PRIVATE ${DV_SAN_FLAGS})
    target_link_options(${target} PRIVATE ${DV_SAN_FLAGS})
  endif()
  if(DV_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

function(dv_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LINKS;PUBLIC_LINKS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  # Project headers are included by their path from the root ("client/vpn/...").
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LINKS} PRIVATE ${A_LINKS})
  dv_target_defaults(${name})
endfunction()

# One GoogleTest executable; each TEST becomes a CTest test with the given labels
# (default "unit").
function(dv_add_gtest name)
  cmake_parse_arguments(A "" "TIMEOUT;LOCK" "SOURCES;LINKS;LABELS" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LINKS} GTest::gtest GTest::gmock GTest::gtest_main)
  dv_target_defaults(${name})
  set(lock)
  if(A_LOCK)
    set(lock RESOURCE_LOCK ${A_LOCK})
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT} ${lock}
    DISCOVERY_TIMEOUT 60)
endfunction()

# A test that uses the network lab takes the machine-wide lab lock (lab/lock,
# tests/lablock/lab_lock.h) and may wait for it while another checkout or a
# person uses the lab: its time limit starts when it prints that it holds the
# lock (or runs under a holder), after a wait of up to DV_LAB_LOCK_WAIT seconds.
#   dv_lab_lock_timeout(<test> <seconds once it holds the lock>)
set(DV_LAB_LOCK_WAIT 1800)
function(dv_lab_lock_timeout name seconds)
  math(EXPR total "${seconds} + ${DV_LAB_LOCK_WAIT}")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${total})
  set_property(TEST ${name} PROPERTY TIMEOUT_AFTER_MATCH ${seconds}
    "dvlab: (holding the lab lock|the lab lock [^ ]+ is held by pid)")
endfunction()

# A pytest file or folder run as one CTest test. Tests that all skip (not root,
# no lab) show as skipped, not passed (see tests/pytest_ctest.py). With LOCK
# dvlab the run holds the lab lock (see dv_lab_lock_timeout).
#   dv_add_pytest(<name> PATH <file-or-dir> [LABELS ...] [TIMEOUT s] [LOCK ...] [ENV ...])
set(DV_PYTEST ${CMAKE_SOURCE_DIR}/tests/pytest_ctest.py)
function(dv_add_pytest name)
  cmake_parse_arguments(A "" "PATH;TIMEOUT" "LABELS;LOCK;ENV" ${ARGN})
  set(wrap)
  if("dvlab" IN_LIST A_LOCK)
    set(wrap ${CMAKE_SOURCE_DIR}/lab/lock --)
  endif()
  add_test(NAME ${name} COMMAND ${wrap} /usr/bin/python3 ${DV_PYTEST} ${A_PATH})
  set_tests_properties(${name} PROPERTIES
    LABELS "${A_LABELS}"
    TIMEOUT ${A_TIMEOUT}
    SKIP_RETURN_CODE 77
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;${A_ENV}")
  if(A_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${A_LOCK}")
  endif()
  if(wrap)
    dv_lab_lock_timeout(${name} ${A_TIMEOUT})
  endif()
endfunction()

# A libFuzzer target (only in a DV_FUZZ build). It is also registered as a CTest
# test labelled "fuzz" that runs the fuzzer for a short time on its seed corpus.
#   dv_add_fuzzer(<name> SOURCES ... LINKS ... [CORPUS <dir>] [SECONDS <n>])
function(dv_add_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS;SECONDS" "SOURCES;LINKS" ${ARGN})
  if(NOT DV_FUZZ)
    return()
  endif()
  if(NOT A_SECONDS)
    set(A_SECONDS 30)
  endif()
  add_executable(${name} ${A_SOURCES})
  if(NOT TARGET dv_fuzzers)
    add_custom_target(dv_fuzzers)
  endif()
  add_dependencies(dv_fuzzers ${name})
  target_link_libraries(${name} PRIVATE ${A_LINKS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  set(seed_args)
  if(A_CORPUS)
    set(seed_args ${A_CORPUS})
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
      sh -c "mkdir -p '${work}' && exec '$<TARGET_FILE:${name}>' -max_total_time=${A_SECONDS} -print_final_stats=1 '${work}' ${seed_args}")
  # Room for start-up and the final merge: ten times the run time.
  math(EXPR timeout "${A_SECONDS} * 10")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${timeout})
endfunction()
