# Run at install time by qm_install_configured(): configures QM_TEMPLATE with
# the prefix being installed to and installs it into QM_DESTINATION.
set(QM_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(_qm_dir IN ITEMS BINDIR LIBDIR INCLUDEDIR DATADIR)
    if(IS_ABSOLUTE "${QM_${_qm_dir}}")
        set(QM_FULL_${_qm_dir} "${QM_${_qm_dir}}")
        set(QM_PC_${_qm_dir} "${QM_${_qm_dir}}")
    else()
        set(QM_FULL_${_qm_dir} "${CMAKE_INSTALL_PREFIX}/${QM_${_qm_dir}}")
        set(QM_PC_${_qm_dir} "\${prefix}/${QM_${_qm_dir}}")
    endif()
endforeach()
# Installs to other places may run at the same time (tests): each writes its
# own copy, removed once installed.
string(MD5 _qm_place "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
get_filename_component(_qm_name "${QM_OUTPUT}" NAME)
get_filename_component(_qm_dir "${QM_OUTPUT}" DIRECTORY)
set(QM_OUTPUT "${_qm_dir}/${_qm_place}/${_qm_name}")
configure_file("${QM_TEMPLATE}" "${QM_OUTPUT}" @ONLY)
if(NOT IS_ABSOLUTE "${QM_DESTINATION}")
    set(QM_DESTINATION "${CMAKE_INSTALL_PREFIX}/${QM_DESTINATION}")
endif()
file(INSTALL DESTINATION "${QM_DESTINATION}" TYPE FILE FILES "${QM_OUTPUT}")
file(REMOVE_RECURSE "${_qm_dir}/${_qm_place}")
