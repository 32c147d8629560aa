# Renders one scdoc source into a man page: the project's version goes into
# the header (@PROJECT_VERSION@), and any message of scdoc fails the build.
# cmake -DSCDOC=... -DINPUT=NAME.SECTION.scd -DOUTPUT=NAME.SECTION -DVERSION=x.y.z -P build_man.cmake
file(READ ${INPUT} text)
set(PROJECT_VERSION ${VERSION})
string(CONFIGURE "${text}" text @ONLY)
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(WRITE ${OUTPUT}.scd "${text}")
execute_process(COMMAND ${SCDOC}
    INPUT_FILE ${OUTPUT}.scd OUTPUT_FILE ${OUTPUT}.tmp
    RESULT_VARIABLE status ERROR_VARIABLE errors)
file(REMOVE ${OUTPUT}.scd)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    file(REMOVE ${OUTPUT}.tmp)
    message(FATAL_ERROR "${INPUT}: ${errors}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
