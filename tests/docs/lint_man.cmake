# Renders a man page with every groff warning on; any message fails.
# cmake -DGROFF=... -DPAGE=NAME.SECTION -P lint_man.cmake
execute_process(COMMAND ${GROFF} -ww -z -man -Tutf8 ${PAGE}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "" OR NOT output STREQUAL "")
    message(FATAL_ERROR "${PAGE} does not render cleanly:\n${errors}${output}")
endif()
