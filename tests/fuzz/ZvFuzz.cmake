# Fuzz targets for the parsers of outside input.
#
# zv_add_fuzz_target(<name> SOURCES <files...> [LIBS <targets...>] CORPUS <folder>)
#
# SOURCES holds a file defining LLVMFuzzerTestOneInput() plus the parser's own source
# files (not its library), so that a libFuzzer build instruments the parser itself.
#
# Always built: <name>_replay, a plain program that feeds every file of the corpus and
# systematic mutations of it (every truncation, bytes set to 00/FF, bit flips, 32-bit
# words set to large values) to the target. ctest runs it, so every build exercises
# the parser, and a ZV_SANITIZE build does so under ASan and UBSan; the Windows build
# under Wine replays a fixed sample of the mutations (below).
#
# With -DZV_FUZZ=ON and clang as the compiler (CC=clang CXX=clang++), also <name>: a
# libFuzzer program, e.g.  build/fuzz/fuzz_moreader -max_total_time=600 tests/fuzz/corpus/moreader
include_guard(GLOBAL)
option(ZV_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(ZV_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "ZV_FUZZ needs clang (configure with CXX=clang++); only the replay runners are built")
endif()

function(zv_add_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  # The parser's own sources come without their library, so their folders come as
  # include folders; fuzzcheck.h lies beside this file.
  set(include_dirs ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  foreach(source IN LISTS F_SOURCES)
    get_filename_component(dir ${source} DIRECTORY)
    list(APPEND include_dirs ${dir})
  endforeach()
  list(REMOVE_DUPLICATES include_dirs)
  add_executable(${name}_replay ${F_SOURCES} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/replay_main.cpp)
  target_include_directories(${name}_replay PRIVATE ${include_dirs})
  target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
  set_target_properties(${name}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  # The command names the target, so a cross build runs it through its emulator (Wine).
  # There every input costs a trip through Wine (the settings replay, which writes a
  # file per input, took 579 s for all of its inputs), so the Windows build replays a
  # fixed sample: every corpus file and one mutation in 11. Eleven is prime, so the
  # sample walks through all kinds of mutation (four per byte, twelve per word) rather
  # than hitting the same kind at every position. The Linux builds replay everything.
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name}_replay COMMAND ${name}_replay --every 11 ${F_CORPUS})
  else()
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${F_CORPUS})
  endif()
  set_tests_properties(${name}_replay PROPERTIES TIMEOUT 900)
  if(ZV_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_include_directories(${name} PRIVATE ${include_dirs})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  endif()
endfunction()
