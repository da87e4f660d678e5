# Runs the headless editor through vrell and checks that it succeeds and writes its files.
file(REMOVE ${OUT}.json ${OUT}.png)
execute_process(
    COMMAND ${VRELL} editor --headless --component ${COMPONENT} --set 5=0.6
            --dump ${OUT}.json --screenshot ${OUT}.png --scale 2
    RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "vrell editor --headless failed (${status}): ${errors}")
endif()
foreach(f ${OUT}.json ${OUT}.png)
    if(NOT EXISTS ${f})
        message(FATAL_ERROR "vrell editor --headless wrote no ${f}")
    endif()
endforeach()
file(READ ${OUT}.json dump)
# Today's eight values; a later parameter's follow them.
string(REGEX MATCH "\"uiParameter\": \\[0\\.5, 1, 0\\.5, 0, 0, 0\\.6, 0, 1(\\]|,)" found "${dump}")
if(NOT found)
    message(FATAL_ERROR "the dump does not show the values the view received:\n${dump}")
endif()
