# The hardening that dpkg-buildflags gives a Debian package (hardening=+all):
# fortified functions, the stack protector, format-security, full RELRO
# with immediate binding, and a position-independent executable. The
# sanitizer and fuzz builds go without: their own checks are what they are
# for.
if(TALLIVO_SANITIZE OR TALLIVO_TSAN OR TALLIVO_FUZZ)
  return()
endif()
# _FORTIFY_SOURCE needs optimisation, which a Debug build does without.
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# -fPIE, not CMake's position-independent code: that compiles the static
# core with -fPIC, under which GCC takes every global function for one that
# a shared library could replace, and will not inline it.
add_compile_options(-fPIE)
add_link_options(-pie -Wl,-z,relro -Wl,-z,now)
