# libFuzzer targets. Configure with clang and both switches:
#   CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DOLVANE_FUZZ=ON -DOLVANE_SANITIZE=ON
#   cmake --build build/fuzz --target olvane_fuzzers
# Every library and program is then compiled with the coverage counters, so a fuzzer is guided
# by all the code it reaches, whichever library holds it.
#
# A fuzzer is one call, usually in tests/<folder>/fuzz/CMakeLists.txt:
#   olvane_fuzzer(comm_dispatch_fuzzer dispatch_fuzzer.cpp DEPS olvane_comm)
# Sources are relative to the calling folder; the seeds are the files in corpus/<name>/ beside
# the first source (CORPUS names another folder); LSAN_SUPPRESSIONS names a suppression file.
# The folder above the source is on the include path, for the headers the unit tests share.
# The call does nothing without OLVANE_FUZZ. Each fuzzer is listed in <build>/fuzzers/<name>,
# which scripts/test.sh reads to run them all.
if(OLVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "OLVANE_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  if(NOT OLVANE_SANITIZE)
    # The sanitizer runtime provides the counter hooks to the programs built without libFuzzer.
    message(FATAL_ERROR "OLVANE_FUZZ needs OLVANE_SANITIZE=ON")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_custom_target(olvane_fuzzers)
  file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/fuzzers)  # no fuzzer that is gone stays listed
endif()

# Lists a fuzzer for scripts/test.sh and adds it to the olvane_fuzzers target.
function(olvane_register_fuzzer name corpus suppressions)
  set_property(TARGET ${name} PROPERTY OLVANE_FUZZER_LISTED ON)
  add_dependencies(olvane_fuzzers ${name})
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers/${name}
       CONTENT "binary='$<TARGET_FILE:${name}>'\ncorpus='${corpus}'\nsuppressions='${suppressions}'\n")
endfunction()

# olvane_fuzzer(name source... DEPS lib... [CORPUS dir] [LSAN_SUPPRESSIONS file])
function(olvane_fuzzer name)
  if(NOT OLVANE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "CORPUS;LSAN_SUPPRESSIONS" "DEPS" ${ARGN})
  set(srcs ${A_UNPARSED_ARGUMENTS})
  list(GET srcs 0 first)
  get_filename_component(first ${first} ABSOLUTE)
  get_filename_component(here ${first} DIRECTORY)
  set(corpus ${here}/corpus/${name})
  if(A_CORPUS)
    get_filename_component(corpus ${A_CORPUS} ABSOLUTE)
  endif()
  set(supp "")
  if(A_LSAN_SUPPRESSIONS)
    get_filename_component(supp ${A_LSAN_SUPPRESSIONS} ABSOLUTE)
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests ${here}/..)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  olvane_register_fuzzer(${name} ${corpus} "${supp}")
endfunction()

# Lists the fuzzers made by hand (linked with -fsanitize=fuzzer) below dir; seeds as above.
function(olvane_list_other_fuzzers dir)
  if(NOT OLVANE_FUZZ)
    return()
  endif()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    olvane_list_other_fuzzers(${sub})
  endforeach()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(listed ${t} OLVANE_FUZZER_LISTED)
    get_target_property(opts ${t} LINK_OPTIONS)
    if(type STREQUAL "EXECUTABLE" AND NOT listed AND "${opts}" MATCHES "-fsanitize=([a-z,]*,)?fuzzer(,|$|;)")
      get_target_property(srcs ${t} SOURCES)
      list(GET srcs 0 first)
      get_filename_component(first ${first} ABSOLUTE BASE_DIR ${dir})
      get_filename_component(here ${first} DIRECTORY)
      olvane_register_fuzzer(${t} ${here}/corpus/${t} "")
    endif()
  endforeach()
endfunction()
