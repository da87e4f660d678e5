# Runs in ctest after the live editor tests are discovered: they need a display as well.
foreach(test IN LISTS live_editor_tests_TESTS)
    set_tests_properties("${test}" PROPERTIES LABELS "jack;x11")
endforeach()
