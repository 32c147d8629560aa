# Renders one scdoc source into a man page: the project's version goes into
# the header (@PROJECT_VERSION@), and any message of scdoc fails the build.
# Beside it, NAME.SECTION.gz is what gets installed: man pages are installed
# compressed (gzip -n, so a rebuild gives the same bytes).
# With -DHEADER=a library's header and -DPREFIX=what its function names
# start with, @QM_HEADER_SYNOPSIS@ and @QM_HEADER_CONTRACT@ become the
# header's declarations and the contract written in its comments
# (header_contract.cmake).
# cmake -DSCDOC=... -DINPUT=NAME.SECTION.scd -DOUTPUT=NAME.SECTION -DVERSION=x.y.z [-DHEADER=... -DPREFIX=...] -P build_man.cmake
cmake_minimum_required(VERSION 3.20)
file(READ ${INPUT} text)
set(PROJECT_VERSION ${VERSION})
if(HEADER)
    include(${CMAKE_CURRENT_LIST_DIR}/header_contract.cmake)
    qm_header_contract(${HEADER} ${PREFIX} QM_HEADER_CONTRACT QM_HEADER_SYNOPSIS)
endif()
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
execute_process(COMMAND gzip -9 -n -c ${OUTPUT} OUTPUT_FILE ${OUTPUT}.gz RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${OUTPUT} failed")
endif()
