# The udev rule lines made from configured ids and group, good and bad, and
# the syntax of the rule file this build installs.
# -DRULES_CMAKE=<udev_rules.cmake> -DRULES_FILE=<the configured rule file>
cmake_minimum_required(VERSION 3.20)
include("${RULES_CMAKE}")

set(failures "")
macro(expect_error ids group pattern)
    qm_udev_rules(lines error IDS ${ids} GROUP "${group}")
    if(NOT error MATCHES "${pattern}" OR NOT lines STREQUAL "")
        string(APPEND failures "ids '${ids}' group '${group}': error '${error}', lines '${lines}'\n")
    endif()
endmacro()
macro(expect_lines ids group expected)
    qm_udev_rules(lines error IDS ${ids} GROUP "${group}")
    if(error OR NOT lines STREQUAL "${expected}")
        string(APPEND failures "ids '${ids}' group '${group}': error '${error}', lines\n${lines}\n")
    endif()
endmacro()

set(prefix "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ")
expect_lines("04b4:1004" plugdev
    "${prefix}ATTR{idVendor}==\"04b4\", ATTR{idProduct}==\"1004\", MODE=\"0660\", GROUP=\"plugdev\", TAG+=\"uaccess\"")
# Upper-case ids match sysfs's lower case; repeats give one line; no group
# leaves the mode alone.
expect_lines("04B4:10AF;04b4:10af;1234:5678" ""
    "${prefix}ATTR{idVendor}==\"04b4\", ATTR{idProduct}==\"10af\", TAG+=\"uaccess\"\n${prefix}ATTR{idVendor}==\"1234\", ATTR{idProduct}==\"5678\", TAG+=\"uaccess\"")
expect_error("" plugdev "no USB id given")
foreach(bad IN ITEMS "04b4" "04b4:" "4b4:1004" "04b4:10045" "04b4-1004" "zzzz:1004" "04b4:1004\"")
    expect_error("${bad}" plugdev "bad USB id '${bad}'")
endforeach()
foreach(bad IN ITEMS "plug dev" "Plugdev" "wheel\"" "1dialout")
    expect_error("04b4:1004" "${bad}" "bad group name '${bad}'")
endforeach()

# Every rule line: comma-separated KEY==\"value\" matches, then assignments.
file(STRINGS "${RULES_FILE}" rules REGEX "^[^#]")
if(NOT rules)
    string(APPEND failures "no rule in ${RULES_FILE}\n")
endif()
set(match_key "(SUBSYSTEM|ENV\\{[A-Z_]+\\}|ATTR\\{[A-Za-z_]+\\})==\"[^\"]*\"")
set(assign_key "(MODE|GROUP)=\"[^\"]*\"|TAG\\+=\"[a-z_-]+\"")
foreach(rule IN LISTS rules)
    if(NOT rule MATCHES "^(${match_key}, )+((${assign_key}), )*(${assign_key})$")
        string(APPEND failures "not a udev rule: ${rule}\n")
    elseif(NOT rule MATCHES "TAG\\+=\"uaccess\"")
        string(APPEND failures "no uaccess tag: ${rule}\n")
    endif()
endforeach()
find_program(UDEVADM udevadm PATHS /usr/bin /bin /sbin /usr/sbin)
if(UDEVADM)
    execute_process(COMMAND "${UDEVADM}" verify --help RESULT_VARIABLE no_verify OUTPUT_QUIET ERROR_QUIET)
    if(no_verify EQUAL 0)
        execute_process(COMMAND "${UDEVADM}" verify "${RULES_FILE}" RESULT_VARIABLE bad
                        OUTPUT_VARIABLE out ERROR_VARIABLE out)
        if(NOT bad EQUAL 0)
            string(APPEND failures "udevadm verify: ${out}\n")
        endif()
    endif()
endif()

if(failures)
    message(FATAL_ERROR "${failures}")
endif()
