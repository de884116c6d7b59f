# Run by cpack on its staging tree: Debian ships manual pages and changelogs
# compressed, with gzip -9n so that the package's bytes do not depend on the
# time it was built.
file(GLOB_RECURSE docs "${CPACK_TEMPORARY_DIRECTORY}/*.1" "${CPACK_TEMPORARY_DIRECTORY}/changelog.Debian")
foreach(doc IN LISTS docs)
  execute_process(COMMAND gzip -9nf "${doc}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
