# The fuzz targets. Included by fuzz/CMakeLists.txt (the fuzz build, with
# -DMORVELTA_BUILD_FUZZ=ON) and by tests/robustness/CMakeLists.txt (the
# normal build), so that every build's ctest replays the corpora and the
# crashers.
#
# With clang and MORVELTA_BUILD_FUZZ the targets are libFuzzer binaries
# (-fsanitize=fuzzer; configure with -DMORVELTA_SANITIZE=fuzzer-no-link,address,undefined
# so that the library is instrumented too, as scripts/ci-fuzz.sh does).
# Otherwise, and always with -DMORVELTA_FUZZ_REPLAY=ON, each target is a
# plain program that replays the files it is given.
option(MORVELTA_FUZZ_REPLAY "Build the fuzz targets as plain replay drivers even with clang" OFF)

set(MORVELTA_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
if(MORVELTA_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT MORVELTA_FUZZ_REPLAY)
  set(MORVELTA_FUZZ_ENGINE libfuzzer)
else()
  set(MORVELTA_FUZZ_ENGINE replay)
endif()

# morvelta_fuzz_target(<name> SOURCES <files> LIBRARIES <targets> [SEEDS <folders>])
# makes fuzz_<name> and the test fuzz_replay_<name>, which runs every file of
# fuzz/corpus/<name>, fuzz/crashers/<name> and the SEEDS folders once.
function(morvelta_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBRARIES;SEEDS" ${ARGN})
  set(target fuzz_${name})
  set_property(GLOBAL APPEND PROPERTY MORVELTA_FUZZ_TARGETS ${target})
  add_executable(${target} ${F_SOURCES})
  target_link_libraries(${target} PRIVATE ${F_LIBRARIES})
  morvelta_warnings(${target})
  set(engine_args)
  if(MORVELTA_FUZZ_ENGINE STREQUAL "libfuzzer")
    # Comparison tracing only in the targets: in the library's loops over all
    # 32768 cells it would cost most of the time and tell the fuzzer little.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer -fsanitize-coverage=trace-cmp
      -fsanitize-coverage-ignorelist=${MORVELTA_FUZZ_DIR}/coverage-ignore.txt)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    # Run every input of the folders once, fuzz nothing.
    set(engine_args -runs=0)
  else()
    target_sources(${target} PRIVATE ${MORVELTA_FUZZ_DIR}/replay_main.cpp)
  endif()
  foreach(folder ${F_SEEDS})
    # Seeds are test data: without them the replay would pass having read nothing.
    if(NOT IS_DIRECTORY ${folder})
      message(SEND_ERROR "the seeds of fuzz_${name}, ${folder}, are missing")
    endif()
  endforeach()
  if(BUILD_TESTING)
    # Only folders that exist: libFuzzer stops at a missing one.
    set(folders)
    foreach(folder ${MORVELTA_FUZZ_DIR}/corpus/${name} ${MORVELTA_FUZZ_DIR}/crashers/${name} ${F_SEEDS})
      if(IS_DIRECTORY ${folder})
        list(APPEND folders ${folder})
      endif()
    endforeach()
    add_test(NAME fuzz_replay_${name} COMMAND ${target} ${engine_args} ${folders})
    set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  endif()
endfunction()

morvelta_fuzz_target(quantize
  SOURCES ${MORVELTA_FUZZ_DIR}/fuzz_quantize.cpp
  LIBRARIES morvelta_static)

# The readers of the command-line program, on arbitrary bytes.
if(TARGET morvelta_formats)
  if(NOT DEFINED MORVELTA_TESTDATA)
    set(MORVELTA_TESTDATA "${PROJECT_SOURCE_DIR}/tests/data")
  endif()
  set(bmpsuite ${MORVELTA_TESTDATA}/bmpsuite)
  foreach(format bmp png jpeg pnm webp)
    string(SUBSTRING ${format} 0 1 first)
    string(SUBSTRING ${format} 1 -1 rest)
    string(TOUPPER ${first} first)
    set(seeds)
    if(format STREQUAL "bmp")
      set(seeds ${bmpsuite}/g ${bmpsuite}/q ${bmpsuite}/b ${bmpsuite}/x)
    endif()
    morvelta_fuzz_target(${format}
      SOURCES ${MORVELTA_FUZZ_DIR}/fuzz_reader.cpp
      LIBRARIES morvelta_formats
      SEEDS ${seeds})
    target_compile_definitions(fuzz_${format} PRIVATE MORVELTA_FUZZ_READER=Read${first}${rest})
  endforeach()
endif()

# The list of targets, one a line, for scripts/ci-fuzz.sh.
get_property(fuzz_targets GLOBAL PROPERTY MORVELTA_FUZZ_TARGETS)
list(JOIN fuzz_targets "\n" fuzz_targets)
file(WRITE ${PROJECT_BINARY_DIR}/fuzz-targets.txt "${fuzz_targets}\n")
