# Sourced by scripts/run and scripts/test (not a command): how the project's builds are configured and run.

# The compiler of the program and of the sanitizer builds. scripts/compile-alone checks every changed file
# with GCC too, so that the sources keep building with both.
build_compiler=clang++-16
build_source=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# configure_build DIR [CMAKE ARGUMENTS...]: configures DIR for $build_compiler. A folder configured with another
# compiler is configured anew: CMake cannot change a folder's compiler in place.
configure_build() {
  local dir=$1
  shift
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*$build_compiler\$" "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  cmake -S "$build_source" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$build_compiler" "$@"
}
