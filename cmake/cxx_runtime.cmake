# The tool links the C++ runtime in, its standard library and libgcc: loading
# them as shared libraries, with their thousands of relocations, is most of
# what a run on a small file costs beyond its four utilities (0.45 ms of
# 4.2 ms; bench/README.md). Only the C library and libm stay shared. The
# test links a program that uses what the tool uses of the runtime: a
# thread, an exception, and from_chars where the library has it for doubles.
# valgrind frees the runtime's emergency exception pool at the end of a run
# only where the pool's freeing function is a dynamic symbol, as it is in the
# shared library, so the tool exports it. The sanitizer and fuzz builds keep
# the shared runtime, which their own runtimes expect.
# -DTALLIVO_HAVE_STATIC_CXX_RUNTIME=OFF links it shared, for a distribution
# that would rather have a fix to libstdc++ reach the tool without a rebuild.
if(TALLIVO_SANITIZE OR TALLIVO_TSAN OR TALLIVO_FUZZ)
  return()
endif()
set(static_runtime -static-libstdc++ -static-libgcc -Wl,--export-dynamic-symbol=_ZN9__gnu_cxx9__freeresEv)
set(CMAKE_REQUIRED_LINK_OPTIONS ${static_runtime})
check_cxx_source_compiles("#include <charconv>
#include <stdexcept>
#include <thread>
#include <version>
int main(int argc, char **argv) {
    double v = 0;
#ifdef __cpp_lib_to_chars
    std::from_chars(argv[0], argv[0] + 1, v);
#endif
    std::thread t([] {});
    t.join();
    try {
        if (argc > 5)
            throw std::runtime_error(argv[0]);
    } catch (const std::exception &) {
        return 1;
    }
    return v > 0;
}" TALLIVO_HAVE_STATIC_CXX_RUNTIME)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(TALLIVO_HAVE_STATIC_CXX_RUNTIME)
  target_link_options(tallivo PRIVATE ${static_runtime})
endif()
