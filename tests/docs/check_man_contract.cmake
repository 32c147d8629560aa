# A library's page says what its header says: every declaration, every
# brief of a function or a type, every parameter, every member of an enum or
# a struct and every section of the header's file comment is in the page,
# word for word. PREFIX is what the library's function names start with.
# cmake -DHEADER=QuillmarUsb.h -DPREFIX=QuillmarUsb_ -DPAGE=QuillmarUsb.3 -P check_man_contract.cmake
cmake_minimum_required(VERSION 3.20)

# Text without roff's fonts and escapes, or doxygen's marks, one space apart.
function(plain text out)
    string(REGEX REPLACE "\\\\f[BIRP]" "" text "${text}")
    string(REPLACE "\\&" "" text "${text}")
    string(REPLACE "\\(aq" "'" text "${text}")
    string(REPLACE "\\-" "-" text "${text}")
    string(REPLACE "\\\\" "\\" text "${text}")
    string(REPLACE "`" "" text "${text}")
    string(REPLACE "::" "" text "${text}")
    string(REGEX REPLACE "[ \t\n]+" " " text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ ${PAGE} page)
plain("${page}" page)
file(STRINGS ${HEADER} lines
     REGEX "^ \\* @(file|brief|param|par)|^[A-Z][A-Z_]+ .*${PREFIX}[A-Za-z0-9_]*\\(|^/\\*\\* @brief .* \\*/$|/\\*\\*< ")
set(missing "")
set(after_file FALSE)
foreach(line IN LISTS lines)
    if(line MATCHES "^ \\* @file")
        set(after_file TRUE)
        continue()
    endif()
    if(after_file)
        set(after_file FALSE)
        continue()  # the file's brief: the NAME line says it in its own words
    endif()
    string(REGEX REPLACE "^ \\* @(brief|param(\\[[a-z,]+\\])? [A-Za-z_][A-Za-z0-9_]*|par) " "" said "${line}")
    string(REGEX REPLACE "^/\\*\\* @brief (.*) \\*/$" "\\1" said "${said}")
    # A member's comment, to the end of its line.
    string(REGEX REPLACE "^.*/\\*\\*< (.*)$" "\\1" said "${said}")
    string(REGEX REPLACE " ?\\*/$" "" said "${said}")
    string(REGEX REPLACE "^[A-Z][A-Z_]+ | QMUSB_(STDCALL|CDECL)" "" said "${said}")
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
