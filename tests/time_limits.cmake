# Time limits of single rows, applied after the unit tests are discovered:
# a row that fails by taking too long, as a quadratic sort would.
set_tests_properties(SortTimeLimit.AMillionClusteredValuesBesideOneFarOutlier PROPERTIES TIMEOUT 5)
