# ferrow_test(NAME LABEL src... LIBS lib...): a GoogleTest binary registered with ctest under LABEL.
function(ferrow_test name label)
  if(NOT FERROW_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()

# ferrow_fuzz(NAME src... LIBS lib... CORPUS dir SECONDS n [MALLOC_MB m]): a libFuzzer target run for a bounded
# time under label fuzz. MALLOC_MB fails the run on any single allocation above m MiB. In every build with tests,
# NAME_replay replays the kept inputs of CORPUS (seeds and former crashes) as an ordinary unit test.
function(ferrow_fuzz name)
  cmake_parse_arguments(F "" "CORPUS;SECONDS;MALLOC_MB" "LIBS" ${ARGN})
  if(FERROW_TESTS)
    add_executable(${name}_replay ${F_UNPARSED_ARGUMENTS} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay.cpp)
    target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${F_CORPUS})
    set_tests_properties(${name}_replay PROPERTIES LABELS unit)
  endif()
  if(NOT FERROW_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  set(limits "-rss_limit_mb=2048")
  if(F_MALLOC_MB)
    string(APPEND limits " -malloc_limit_mb=${F_MALLOC_MB}")
  endif()
  add_executable(${name} ${F_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  # The seed corpus in the repo stays untouched: new inputs go to a scratch folder in the build tree.
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
      sh -c "mkdir -p '${work}' && exec \"$0\" -max_total_time=${F_SECONDS} ${limits} -timeout=10 -print_final_stats=1 '${work}' '${F_CORPUS}'" $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# The layout is clang-format's: a file that deviates fails the unit label.
function(ferrow_format_check)
  if(NOT FERROW_TESTS)
    return()
  endif()
  find_program(CLANG_FORMAT clang-format)
  find_program(GIT git)
  if(NOT CLANG_FORMAT OR NOT GIT OR NOT EXISTS ${PROJECT_SOURCE_DIR}/.git)
    return()
  endif()
  add_test(NAME format
    COMMAND sh -c "${GIT} ls-files -z -- '*.cpp' '*.h' | xargs -0 ${CLANG_FORMAT} --dry-run --Werror"
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(format PROPERTIES LABELS unit)
endfunction()
