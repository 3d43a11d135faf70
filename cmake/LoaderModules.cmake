# One source tree, three flavours of build:
#   target - the freestanding MIPS code (configured with cmake/mips-linux-gnu.cmake)
#   host   - the same code natively, for tests (sanitized) and benchmarks (optimised)
#   fuzz   - the same code built by clang with libFuzzer
# The host build configures the other two as external projects of this same tree.

set(LOADER_HOST_SANITIZE_FLAGS
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
# The ignore list keeps libFuzzer's instrumentation out of loops over memory that steer
# nothing: one traced compare per probability entry (3.1 million for lc 8, lp 4) or per window
# byte cost more than the rest of a run.
set(LOADER_FUZZ_FLAGS
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
    -fsanitize-coverage-ignorelist=${CMAKE_CURRENT_LIST_DIR}/fuzz_coverage_ignore.txt)
# The fuzz flavour builds lzma_decode with this output limit instead of the kernel region, so
# that fuzzing reaches the limit at a fuzzing speed; its seed corpus is made around it.
set(LOADER_FUZZ_OUTPUT_LIMIT 4096)
# Every sanitized test run: Unicorn's own leaks at exit (libunicorn.so only) are not ours and
# must not turn a board's exit status into LeakSanitizer's; the count of them is not printed.
set(LOADER_SANITIZER_ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tools/board-emu/lsan-unicorn.supp:print_suppressions=0")

# loader_variants(NAME [PROGRAM] [TARGET variant...] [HOST variant...] [FUZZ variant...]
#                 SOURCES... [OWN_LIBS libs...] [LIBS libs...])
# One description of a library (or, with PROGRAM, an executable), built once per variant
# listed for the configuration's flavour (none listed: not built in that flavour):
#   plain        - NAME, with the configuration's own flags (the target flavour)
#   sanitized    - NAME, under AddressSanitizer and UndefinedBehaviorSanitizer, which a
#                  library passes on to whatever links it; a program is NAME_sanitized
#   fast         - NAME_fast, optimised and unsanitized; a program is NAME itself
#   fuzz         - NAME, instrumented for libFuzzer and sanitized, passed on like sanitized
#   fuzz_support - NAME, sanitized but not instrumented for coverage, so that a fuzzer steers
#                  by the loader's code alone
# OWN_LIBS are libraries made by this function: each variant links the same variant of
# theirs (NAME_fast for fast). LIBS are linked as they are.
function(loader_variants name)
  cmake_parse_arguments(ARG "PROGRAM" "" "TARGET;HOST;FUZZ;SOURCES;OWN_LIBS;LIBS" ${ARGN})
  string(TOUPPER ${LOADER_FLAVOUR} flavour)
  foreach(variant IN LISTS ARG_${flavour})
    set(own_libs ${ARG_OWN_LIBS})
    set(target ${name})
    if(variant STREQUAL "fast")
      list(TRANSFORM own_libs APPEND _fast)
      if(NOT ARG_PROGRAM)
        set(target ${name}_fast)
      endif()
    elseif(variant STREQUAL "sanitized" AND ARG_PROGRAM)
      set(target ${name}_sanitized)
    endif()
    if(ARG_PROGRAM)
      add_executable(${target} ${ARG_SOURCES})
      set(scope PRIVATE)
    else()
      add_library(${target} STATIC ${ARG_SOURCES})
      target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
      set(scope PUBLIC)
    endif()
    target_link_libraries(${target} ${scope} ${own_libs} ${ARG_LIBS})
    if(variant STREQUAL "sanitized")
      target_compile_options(${target} ${scope} ${LOADER_HOST_SANITIZE_FLAGS})
      target_link_options(${target} ${scope} ${LOADER_HOST_SANITIZE_FLAGS})
    elseif(variant STREQUAL "fast")
      target_compile_options(${target} PRIVATE -O2)
    elseif(variant STREQUAL "fuzz")
      target_compile_options(${target} ${scope} ${LOADER_FUZZ_FLAGS})
    elseif(variant STREQUAL "fuzz_support")
      target_compile_options(${target} PRIVATE ${LOADER_HOST_SANITIZE_FLAGS})
    elseif(NOT variant STREQUAL "plain")
      message(FATAL_ERROR "loader_variants(${name}): unknown variant ${variant}")
    endif()
  endforeach()
endfunction()

# loader_module(NAME SOURCES... [LIBS modules...])
# The loader's own code: one library per flavour. In the host flavour NAME is sanitized and
# NAME_fast is the optimised, unsanitized twin that benchmarks link against.
function(loader_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  loader_variants(${name} TARGET plain HOST sanitized fast FUZZ fuzz
                  SOURCES ${ARG_SOURCES} OWN_LIBS ${ARG_LIBS})
endfunction()

# loader_host_library(NAME SOURCES... [LIBS libs...])
# Host-only code (test support, tools): sanitized like the tests that use it.
function(loader_host_library name)
  loader_variants(${name} HOST sanitized ${ARGN})
endfunction()

# loader_test_library(NAME SOURCES... [LIBS libs...])
# Test code that host tests and fuzz targets share (the simulated hardware's helpers):
# sanitized like the tests in the host flavour, instrumented like the fuzz targets' own
# sources in the fuzz flavour.
function(loader_test_library name)
  loader_variants(${name} HOST sanitized FUZZ fuzz ${ARGN})
endfunction()

# loader_fuzz_library(NAME SOURCES... [LIBS libs...])
# Host-only code that a fuzz target links (a packer, a reference): in the fuzz flavour it is
# sanitized like the target but not instrumented for coverage, so the fuzzer steers by the
# loader's code alone.
function(loader_fuzz_library name)
  loader_variants(${name} FUZZ fuzz_support ${ARGN})
endfunction()

# loader_tool_library(NAME SOURCES... [TOOL_LIBS libs...] [LIBS libs...])
# The host tools' code, built twice from the same sources: NAME, sanitized like the tests
# that link it, and NAME_fast, optimised and unsanitized, for the programs users run and for
# benchmarks. TOOL_LIBS are other tool libraries (each build links the matching one of
# theirs); LIBS are outside libraries.
function(loader_tool_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;TOOL_LIBS;LIBS" ${ARGN})
  loader_variants(${name} HOST sanitized fast
                  SOURCES ${ARG_SOURCES} OWN_LIBS ${ARG_TOOL_LIBS} LIBS ${ARG_LIBS})
endfunction()

# loader_tool_program(NAME SOURCES... [TOOL_LIBS libs...] [LIBS libs...])
# A program users run, built twice: NAME in bin/, optimised and unsanitized over the _fast
# libraries, and installed into the prefix's bin/; and the target NAME_sanitized, the same
# program over the sanitized libraries, for the tests. The sanitized one is sanitized/NAME,
# a directory beside bin/, so that it finds what NAME finds relative to itself.
function(loader_tool_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;TOOL_LIBS;LIBS" ${ARGN})
  if(NOT LOADER_FLAVOUR STREQUAL "host")
    return()
  endif()
  loader_variants(${name} PROGRAM HOST fast sanitized
                  SOURCES ${ARG_SOURCES} OWN_LIBS ${ARG_TOOL_LIBS} LIBS ${ARG_LIBS})
  install(TARGETS ${name} RUNTIME DESTINATION bin)
  set_target_properties(${name}_sanitized PROPERTIES
    OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/sanitized)
endfunction()

# loader_test_prefix(VARIABLE)
# What CTest names start with for the tests defined in the current directory: the component
# they test (the directory's name below tests/, e.g. "lzma."), so that `ctest -R lzma` finds
# every test of the decoder and each name says where the test lives.
function(loader_test_prefix variable)
  get_filename_component(component ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(${variable} "${component}." PARENT_SCOPE)
endfunction()

# loader_host_test(NAME [TARGET_BUILD] SOURCES... [LIBS libs...] [PREFIX prefix])
# A GoogleTest executable, registered with CTest test by test, each named after its component
# (loader_test_prefix); PREFIX follows that, for a second build of the same tests.
# TARGET_BUILD: the test reads what the cross build makes (the board's test programs, the demo
# kernel, the loader's code), finds it through LOADER_TARGET_BINARY_DIR and builds after it.
# Other tests build without running the cross build at all.
function(loader_host_test name)
  cmake_parse_arguments(ARG "TARGET_BUILD" "PREFIX" "SOURCES;LIBS" ${ARGN})
  if(NOT LOADER_FLAVOUR STREQUAL "host")
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${LOADER_HOST_SANITIZE_FLAGS})
  target_link_options(${name} PRIVATE ${LOADER_HOST_SANITIZE_FLAGS})
  target_compile_definitions(${name} PRIVATE LOADER_TESTDATA_DIR="${LOADER_TESTDATA_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  if(ARG_TARGET_BUILD)
    target_compile_definitions(${name} PRIVATE
        LOADER_TARGET_BINARY_DIR="${LOADER_TARGET_BINARY_DIR}")
    add_dependencies(${name} loader_target_build)
  endif()
  loader_test_prefix(component)
  gtest_discover_tests(${name} TEST_PREFIX "${component}${ARG_PREFIX}" DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 600 ENVIRONMENT "${LOADER_SANITIZER_ENVIRONMENT}")
endfunction()

# loader_benchmark(NAME SOURCES... [LIBS libs...])
# A Google Benchmark executable over the optimised (_fast) libraries. Not a test: it is run
# by hand, and its figures are reported, never asserted.
function(loader_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT LOADER_FLAVOUR STREQUAL "host")
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -O2)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()

# loader_fuzz_target(NAME SOURCES... [LIBS libs...] [RUNS n] [SEEDS file])
# A libFuzzer target, built in the fuzz flavour. The host flavour registers a short,
# bounded run of it with CTest (named COMPONENT.fuzz.NAME), so CI exercises every fuzz
# target. SEEDS names a file that the host build makes, listing seed inputs separated by
# commas: the run starts from them and leaves them as they are.
function(loader_fuzz_target name)
  cmake_parse_arguments(ARG "" "RUNS;SEEDS" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_RUNS)
    set(ARG_RUNS 20000)
  endif()
  set(seed_option)
  if(ARG_SEEDS)
    set(seed_option -seed_inputs=@${ARG_SEEDS})
  endif()
  if(LOADER_FLAVOUR STREQUAL "fuzz")
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${LOADER_FUZZ_FLAGS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  elseif(LOADER_FLAVOUR STREQUAL "host")
    loader_test_prefix(component)
    add_test(NAME ${component}fuzz.${name}
             COMMAND ${LOADER_FUZZ_BINARY_DIR}/${name} -runs=${ARG_RUNS} -seed=1 ${seed_option})
    set_tests_properties(${component}fuzz.${name} PROPERTIES TIMEOUT 600)
  endif()
endfunction()

# loader_target_link_check(NAME SOURCES... LIBS libs...)
# Target flavour only: links the given code with the loader's linker script, no library and
# --no-undefined, so any call the freestanding code cannot satisfy (memcpy, a division
# helper, ...) fails the build. SOURCES supply an entry symbol `startup`.
function(loader_target_link_check name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT LOADER_FLAVOUR STREQUAL "target")
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -T ${LOADER_LINKER_SCRIPT})
  add_dependencies(${name} loader_linker_script)
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${LOADER_LINKER_SCRIPT})
endfunction()

# loader_linker_script(TARGET SOURCE OUTPUT HEADER)
# Target flavour: runs a linker script through the C preprocessor with the tree reachable, so
# fixed addresses come from HEADER (boot/memory_map.hpp for the loader, the board's own
# header for the programs it runs), which the script includes. -undef: the compiler's own
# macros (mips among them) must not rewrite the script. Makes the custom target TARGET.
function(loader_linker_script target source output header)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_CXX_COMPILER} -E -P -x c -undef -DLOADER_LINKER_SCRIPT -I${PROJECT_SOURCE_DIR}
            ${source} -o ${output}
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/${header}
    COMMENT "Preprocessing ${source}")
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

# loader_add_components()
# Adds every subdirectory of the current directory that has a CMakeLists.txt: one component
# each. New directories are picked up without a manual reconfigure.
function(loader_add_components)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS
       RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND
       EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
