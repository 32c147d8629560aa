# Build settings shared by every target of our own.

# Warnings as errors on our code only; third-party headers come in as system.
function(qm_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 /WX)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
    endif()
endfunction()

if(QM_SANITIZE)
    string(REPLACE "," ";" _qm_sanitizers "${QM_SANITIZE}")
    foreach(_s IN LISTS _qm_sanitizers)
        add_compile_options(-fsanitize=${_s})
        add_link_options(-fsanitize=${_s})
    endforeach()
    add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=all)
endif()

include(GNUInstallDirs)

# qm_install_program(target COMPONENT name): installs a program into bin/
# with a runpath to the library folder at the same relative place, so it
# starts from wherever the tree is installed, without LD_LIBRARY_PATH.
function(qm_install_program target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT" "")
    if(NOT arg_COMPONENT)
        message(FATAL_ERROR "qm_install_program(${target}): COMPONENT is missing")
    endif()
    file(RELATIVE_PATH libdir_from_bindir ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${libdir_from_bindir}")
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT ${arg_COMPONENT})
endfunction()

# qm_install_configured(template DESTINATION dir COMPONENT name [VARIABLES v...]):
# installs TEMPLATE (its name less .in) configured when it is installed, so
# the prefix given to `cmake --install --prefix` or CPack is the one written
# in. The template sees @QM_PREFIX@, @QM_FULL_<DIR>@ (absolute) and
# @QM_PC_<DIR>@ (relative to ${prefix} where it can be) for BINDIR, LIBDIR,
# INCLUDEDIR and DATADIR, @PROJECT_VERSION@ and the listed VARIABLES.
function(qm_install_configured template)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESTINATION;COMPONENT" "VARIABLES")
    if(NOT arg_DESTINATION OR NOT arg_COMPONENT)
        message(FATAL_ERROR "qm_install_configured(${template}): DESTINATION and COMPONENT are needed")
    endif()
    get_filename_component(name ${template} NAME)
    string(REGEX REPLACE "\\.in$" "" name ${name})
    set(code "")
    foreach(var IN ITEMS PROJECT_VERSION ${arg_VARIABLES})
        string(APPEND code "set(${var} [==[${${var}}]==])\n")
    endforeach()
    foreach(dir IN ITEMS BINDIR LIBDIR INCLUDEDIR DATADIR)
        string(APPEND code "set(QM_${dir} [==[${CMAKE_INSTALL_${dir}}]==])\n")
    endforeach()
    string(APPEND code
        "set(QM_TEMPLATE [==[${template}]==])\n"
        "set(QM_OUTPUT [==[${CMAKE_CURRENT_BINARY_DIR}/installed/${name}]==])\n"
        "set(QM_DESTINATION [==[${arg_DESTINATION}]==])\n"
        "include([==[${PROJECT_SOURCE_DIR}/cmake/install_configured.cmake]==])\n")
    install(CODE "${code}" COMPONENT ${arg_COMPONENT})
endfunction()
