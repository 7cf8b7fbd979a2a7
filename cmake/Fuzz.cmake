# Fuzz targets: brevanti_fuzz_target(NAME SOURCES ... [LIBS ...]) from any
# folder. A target is one LLVMFuzzerTestOneInput over code that takes bytes
# from outside (files, rings, typed text, requests); its seed corpus is
# checked in under fuzz/corpus/NAME/.
#
# With BREVANTI_FUZZ (the clang "fuzz" preset) a target links libFuzzer and
# scripts/fuzz.sh runs it. In the other Linux test builds it links a replay
# main instead and runs its checked-in corpus as the ctest test NAME_corpus,
# so the seeds and past findings are checked by every ordinary test run too.
# Targets land in <build>/fuzz/.
option(BREVANTI_FUZZ "Build the fuzz targets with libFuzzer (clang only)" OFF)
set(BREVANTI_FUZZ_CORPUS ${PROJECT_SOURCE_DIR}/fuzz/corpus)

if(BREVANTI_FUZZ)
  # Coverage for libFuzzer in everything the targets link.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# fuzz_targets builds every target (and nothing else: a fuzz build needs
# neither the shared library nor the host program).
if(NOT TARGET fuzz_targets)
  add_custom_target(fuzz_targets)
endif()

function(brevanti_fuzz_target name)
  if(WIN32 OR NOT (BREVANTI_FUZZ OR BREVANTI_TESTS))
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} brevanti_fuzz_support)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  add_dependencies(fuzz_targets ${name})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  if(BREVANTI_FUZZ)
    # clang leaves some std::atomic_ref loads to libatomic, which gcc inlines.
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE atomic)
  else()
    target_link_libraries(${name} PRIVATE brevanti_fuzz_replay)
    add_test(NAME ${name}_corpus COMMAND ${name} ${BREVANTI_FUZZ_CORPUS}/${name})
    set_tests_properties(${name}_corpus PROPERTIES TIMEOUT 120)
  endif()
endfunction()
