# Read by ctest (TEST_INCLUDE_FILES of tests/CMakeLists.txt) once the
# discovered tests are known: the tests that take seconds, with the label
# they already have and the label slow.
foreach(test IN ITEMS
        ListChecks.ImagesPast4GiBAreListedAndExtracted
        ListChecks.ImageOfManyEntriesIsListedInLittleMemory
        ListChecks.ManyNamesAndProblemsAreCheckedInBoundedMemory
        Fault.LargestLegalInputIsPackedWhole
        Fault.TenThousandInputsLeaveNoDescriptorOpen)
  set_tests_properties(${test} PROPERTIES LABELS "end-to-end;slow")
endforeach()
# The install test that builds both programs anew, as a subproject.
set_tests_properties(Kit.CartImageIsPackedWithTheSourceTreeAsASubdirectory PROPERTIES LABELS "install;slow")
