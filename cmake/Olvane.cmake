# olvane_library(NAME folder DEPS ...): one static library from every .cpp below the folder.
function(olvane_library name)
  cmake_parse_arguments(A "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex ${A_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# Every test process runs in folders of its own (HOME, XDG folders, configuration, TMPDIR).
set(OLVANE_TEST_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/test_sandbox.sh)
# Each test program is listed in <build>/test_programs/<name>, which scripts/test_repeat.sh reads.
file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/test_programs)  # no program that is gone stays listed

# olvane_tests(folder DEPS ...): one GoogleTest executable per tests/<folder>/*_test.cpp. Each
# becomes one CTest entry whose cases share a process, unless olvane_test_processes() says
# otherwise for it (the entries are added once the folders below have been read).
function(olvane_tests folder)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  foreach(t ${tests})
    get_filename_component(n ${t} NAME_WE)
    set(target ${folder}_${n})
    add_executable(${target} ${t})
    target_link_libraries(${target} PRIVATE ${A_DEPS} olvane_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${target} PRIVATE OLVANE_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/${folder}")
    # A deferred call reads its arguments when it runs: the name goes in as text now.
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_CURRENT_SOURCE_DIR}]] CALL _olvane_add_test_entries [[${target}]])")
  endforeach()
endfunction()

# olvane_test_processes(target PER_CASE | SHARDS n): a process per case, where a case's own process
# buys something (a case that starts programs of its own and takes long), or the cases dealt
# round-robin to n processes, so that a long program does not hold up the whole suite.
function(olvane_test_processes target)
  cmake_parse_arguments(A "PER_CASE" "SHARDS" "" ${ARGN})
  if(A_PER_CASE)
    set_property(TARGET ${target} PROPERTY OLVANE_TEST_PROCESSES case)
  elseif(A_SHARDS)
    set_property(TARGET ${target} PROPERTY OLVANE_TEST_PROCESSES ${A_SHARDS})
  endif()
endfunction()

function(_olvane_add_test_entries target)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/test_programs/${target} CONTENT "$<TARGET_FILE:${target}>\n")
  set(env "QT_QPA_PLATFORM=offscreen")
  set(launcher ${OLVANE_TEST_LAUNCHER})
  get_property(processes TARGET ${target} PROPERTY OLVANE_TEST_PROCESSES)
  if(processes STREQUAL "case")
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${launcher})
    # "program/Suite.Case": an entry names the program it runs, as the others do.
    gtest_discover_tests(${target} TEST_PREFIX "${target}/" DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "${env}")
  elseif(processes GREATER 1)
    math(EXPR last "${processes} - 1")
    foreach(i RANGE ${last})
      add_test(NAME ${target}/${i} COMMAND ${launcher} $<TARGET_FILE:${target}>)
      set_tests_properties(${target}/${i} PROPERTIES ENVIRONMENT
                           "${env};GTEST_TOTAL_SHARDS=${processes};GTEST_SHARD_INDEX=${i}")
    endforeach()
  else()
    add_test(NAME ${target} COMMAND ${launcher} $<TARGET_FILE:${target}>)
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "${env}")
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/Fuzz.cmake)
