# QuillmarUsb(3) says what the header says: every declaration, every
# function's brief, every parameter and every section of the header's file
# comment is in the page, word for word.
# cmake -DHEADER=QuillmarUsb.h -DPAGE=QuillmarUsb.3 -P check_man_contract.cmake
cmake_minimum_required(VERSION 3.20)

# Text without roff's fonts and escapes, or doxygen's marks, one space apart.
function(plain text out)
    string(REGEX REPLACE "\\\\f[BIRP]" "" text "${text}")
    string(REPLACE "\\&" "" text "${text}")
    string(REPLACE "\\(aq" "'" text "${text}")
    string(REPLACE "\\-" "-" text "${text}")
    string(REPLACE "\\\\" "\\" text "${text}")
    string(REPLACE "`" "" text "${text}")
    string(REGEX REPLACE "[ \t\n]+" " " text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ ${PAGE} page)
plain("${page}" page)
file(STRINGS ${HEADER} lines REGEX "^ \\* @(brief|param|par) |^QMUSB_API ")
set(missing "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^ \\* @(brief|param [A-Za-z]+|par) " "" said "${line}")
    string(REGEX REPLACE "^QMUSB_API | QMUSB_(STDCALL|CDECL)" "" said "${said}")
    if(line MATCHES "@brief Access library")
        continue()  # the NAME line says it in its own words
    endif()
    if(line MATCHES "@par ")
        string(TOUPPER "${said}" said)
    endif()
    plain("${said}" said)
    string(FIND "${page}" "${said}" at)
    if(at EQUAL -1)
        string(APPEND missing "\n  ${said}")
    endif()
endforeach()
if(NOT missing STREQUAL "")
    message(FATAL_ERROR "${PAGE} does not say what ${HEADER} says:${missing}")
endif()
list(LENGTH lines count)
message(STATUS "${PAGE}: the header's ${count} declarations, briefs, parameters and sections")
