# Read by CTest after the discovered tests: the tests that count how often something happens
# at random moments of a run run alone, so that the rest of the suite does not stretch the
# moments they count.
set_tests_properties(TwoDrives.RandomKillsHardlyEverLeaveAFileBehind PROPERTIES RUN_SERIAL TRUE)
