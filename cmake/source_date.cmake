# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE). cpack
# gives every file of a Debian package, its archives and their gzip headers
# the time SOURCE_DATE_EPOCH, or else the time of the build, which would make
# two builds of one tree differ. A SOURCE_DATE_EPOCH that the builder sets is
# kept; else it is the time of the tree's last commit, or, in a tree that is
# not a git clone of its own (an unpacked tarball), the date of the newest
# entry of its Debian changelog, which is where dpkg-buildpackage takes it.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  return()
endif()

set(epoch "")
# A tree unpacked inside some other clone must not take that clone's time.
execute_process(COMMAND git rev-parse --show-toplevel
                WORKING_DIRECTORY "${CPACK_TALLIVO_SOURCE_DIR}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE toplevel
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(rc STREQUAL "0")
  file(REAL_PATH "${toplevel}" toplevel)
  file(REAL_PATH "${CPACK_TALLIVO_SOURCE_DIR}" source)
  if(toplevel STREQUAL source)
    execute_process(COMMAND git log -1 --format=%ct
                    WORKING_DIRECTORY "${CPACK_TALLIVO_SOURCE_DIR}"
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  # dpkg-dev, which the package's shlibdeps need anyway, reads the changelog.
  execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_TALLIVO_SOURCE_DIR}/doc/changelog.Debian" -STimestamp
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "The package's time is neither the last commit's (git) nor doc/changelog.Debian's "
                      "(dpkg-parsechangelog): set SOURCE_DATE_EPOCH.")
endif()
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
