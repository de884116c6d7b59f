# Installation, and the Debian package that cpack -G DEB makes in the build
# tree: tallivo_<version>_<arch>.deb, installed under /usr whatever prefix
# cmake --install is given.

# Debian strips the compiler's .comment section from the binaries it ships.
if(CMAKE_OBJCOPY)
  add_custom_command(TARGET tallivo POST_BUILD
                     COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:tallivo>)
endif()

include(GNUInstallDirs)
install(TARGETS tallivo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/tallivo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES doc/copyright doc/changelog.Debian DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/iris.txt examples/latency.txt examples/timings.txt
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# lintian reads its overrides only from inside a Debian package, so they are
# a component of their own that a plain cmake --install leaves out and cpack
# puts into the package.
install(FILES doc/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tallivo
        COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};tallivo;ALL;/"
                                 "${PROJECT_BINARY_DIR};tallivo;debian;/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "descriptive statistics and a histogram of one column of numbers")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "tallivo reads one column of a text file and reports the count, mean,
median, sample variance, standard deviation, range, minimum and maximum of
its numbers, and how far around the mean and the median one must reach to
hold 90, 95 and 99 % of them. It can also write a histogram as a data file
and a gnuplot script.")
if(TALLIVO_NEEDS_SSE2)
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION
         "\nThis build needs a processor with SSE2 (every x86 processor since
about 2003), whose arithmetic gives the same figures as on every other CPU.")
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the tallivo developers <tallivo@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package's version is that of the newest entry in its Debian changelog,
# which must be for this version of the project.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS doc/changelog.Debian)
file(STRINGS doc/changelog.Debian newest_entry LIMIT_COUNT 1)
if(NOT newest_entry MATCHES "^tallivo \\(${PROJECT_VERSION}-([0-9]+)\\) ")
  message(FATAL_ERROR "doc/changelog.Debian: the newest entry is not for tallivo ${PROJECT_VERSION}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_1})
# The column is extracted by awk and cat, and the names by dirname and basename:
# on Debian an awk and coreutils are essential, so Depends names only the
# shared libraries.
# The histogram is written as a gnuplot script.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS gnuplot)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/gzip_docs.cmake)
# The package's times, the same for every build of a tree.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/source_date.cmake)
set(CPACK_TALLIVO_SOURCE_DIR ${PROJECT_SOURCE_DIR})
include(CPack)
