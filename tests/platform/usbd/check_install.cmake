# Installs the usbd component into a scratch prefix and checks that the
# program and the udev rule template arrive, the template still to be filled.
# -DBUILD_DIR=... -DPREFIX=...
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component usbd
                        --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "install of the usbd component failed: ${result}")
endif()
foreach(path bin/qmusb-usbd share/qmusb-usbd/70-qmusb-usbd.rules)
    if(NOT EXISTS "${PREFIX}/${path}")
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endforeach()
file(STRINGS "${PREFIX}/share/qmusb-usbd/70-qmusb-usbd.rules" rules REGEX "^[^#]")
if(NOT rules MATCHES "ATTR\\{idVendor\\}==\"VVVV\", ATTR\\{idProduct\\}==\"PPPP\"" OR
   NOT rules MATCHES "TAG\\+=\"uaccess\"")
    message(FATAL_ERROR "unexpected rule template: ${rules}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
