# Run by cpack on its staging tree: Debian ships manual pages compressed, with
# gzip -9n so that the package's bytes do not depend on the time it was built.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*.1")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
