# One interface target carries the warning set and the sanitizer flags for every project target.
add_library(tolvarine_warnings INTERFACE)
target_compile_options(tolvarine_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wformat=2
  # What GCC's -Wall, -Wextra and -Wshadow report and Clang's leave out, so that the Clang builds report it where it
  # is written: a fall-through between case labels (which GCC, reporting it only as it compiles code, never shows
  # in scripts/compile-alone's check of the front end), a constructor's parameter or a lambda's name hiding a member
  # or a local, a cast between incompatible function types (but, as in GCC, not to the generic `void (*)()`).
  $<$<CXX_COMPILER_ID:Clang>:-Wimplicit-fallthrough;-Wshadow-field-in-constructor;-Wshadow-uncaptured-local>
  $<$<CXX_COMPILER_ID:Clang>:-Wcast-function-type;-Wno-cast-function-type-strict>
  # GCC 12 reports std::string concatenation as overlapping copies at -O3 (GCC bug 105329).
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
if(TOLVARINE_WERROR)
  # A fault fails the change that writes it, not a later build with the other compiler: the checks every change
  # passes (the Clang build, GCC's front end on each changed file in scripts/compile-alone) report what either
  # compiler's build fails on. GCC's guesses that a value may be used before it is set come from its optimiser,
  # after inlining: they come and go with the build type and the unity batch, no front end reports them, and GCC 12
  # makes them of std::optional members it cannot follow (a copy of an engaged optional written through). They
  # stay warnings.
  target_compile_options(tolvarine_warnings INTERFACE -Werror
    $<$<CXX_COMPILER_ID:GNU>:-Wno-error=maybe-uninitialized>)
endif()

# The build type of the test command's sanitizer builds: line tables for the sanitizers' reports, and no
# optimisation, which would cost much compile time and buys the tests no measurable speed. The line
# tables are asked for here: CMake gives a build type of the project's own an empty cache entry for its
# flags (CMAKE_CXX_FLAGS_SANITIZE) before CMakeLists.txt could give it a value.
target_compile_options(tolvarine_warnings INTERFACE $<$<CONFIG:Sanitize>:-g1>)

if(TOLVARINE_SANITIZE)
  # A target with TOLVARINE_NOT_INSTRUMENTED set (the benchmarks, which the sanitizer builds compile but never
  # run) is compiled without instrumentation, in half the time, and linked with the runtime its libraries need.
  target_compile_options(tolvarine_warnings INTERFACE
    "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:TOLVARINE_NOT_INSTRUMENTED>>>:-fsanitize=address$<COMMA>undefined;-fno-omit-frame-pointer;-fno-sanitize-recover=undefined>")
  target_link_options(tolvarine_warnings INTERFACE -fsanitize=address,undefined)
  # A position-independent test program carries millions of relative relocations (the sanitizers' metadata
  # for every global), which the loader applies at each start: the test command starts hundreds of them.
  # Linked at a fixed address they cost nothing, and the programs are a third smaller.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
if(TOLVARINE_TSAN)
  target_compile_options(tolvarine_warnings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tolvarine_warnings INTERFACE -fsanitize=thread)
endif()

# Declares one subsystem library from every source under src/, its public headers under include/, and
# the targets it may use. Only the listed targets' headers are visible, so a wrong-way include fails
# to compile.
function(tolvarine_subsystem name)
  cmake_parse_arguments(ARG "" "" "LINKS;PRIVATE_LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE tolvarine_warnings ${ARG_PRIVATE_LINKS})
  tolvarine_precompile(${name} <nlohmann/json.hpp>)
endfunction()

# Every record header brings in the JSON library, which takes longer to parse than most of our sources
# take to compile: each target parses it (and, for tests, GoogleTest) once, into a precompiled header.
# The unity build parses it once per batch already, and there the precompiled header costs more than it
# saves (even one made once and shared by every test program: a batch compiled slower with it than without),
# so it is made only when the sources are compiled one by one.
option(TOLVARINE_PRECOMPILED_HEADERS "Precompile the heavy third-party headers once per target" ON)
function(tolvarine_precompile target)
  if(TOLVARINE_PRECOMPILED_HEADERS AND NOT TOLVARINE_UNITY_BUILD)
    target_precompile_headers(${target} PRIVATE ${ARGN} <chrono> <functional> <map> <memory> <optional> <string>
                              <string_view> <vector>)
  endif()
endfunction()
