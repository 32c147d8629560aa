# Debian packages by CPack, one per install component:
#   lib   -> libquillmarusb1      (the shared library, the udev rule)
#   dev   -> libquillmarusb-dev   (header, .so link, CMake and pkg-config files)
#   tools -> quillmarusb-tools    (qmusb, the simulator, the USB bridge and its service)
#   plot  -> quillmarusb-plot     (qmusb record --plot's module, the one user of Qt here)
#   gui   -> qmusbtest            (the test program, its desktop entry and icons)
#   qmusb_lib -> libqmusb1        (libqmusb, our own C API)
#   qmusb_dev -> libqmusb-dev     (its header, .so link, CMake and pkg-config files, man page)
#   python -> python3-quillmarusb (the Python package and its pytest plugin)
# scripts/package.sh configures a build for /usr and runs cpack.

set(QM_PACKAGE_MAINTAINER "QuillmarUsb developers <quillmarusb@quillmar.org>" CACHE STRING
    "Maintainer named in the Debian packages")

set(qm_deb_components lib dev tools qmusb_lib qmusb_dev)
if(TARGET qmusb_plot)
    list(APPEND qm_deb_components plot)
endif()
list(APPEND qm_deb_components python)
set(qm_deb_python_name python3-quillmarusb)
if(QM_BUILD_GUI)
    list(APPEND qm_deb_components gui)
endif()
set(qm_deb_lib_name libquillmarusb${PROJECT_VERSION_MAJOR})
set(qm_deb_dev_name libquillmarusb-dev)
set(qm_deb_tools_name quillmarusb-tools)
set(qm_deb_plot_name quillmarusb-plot)
set(qm_deb_gui_name qmusbtest)
set(qm_deb_qmusb_lib_name libqmusb1)
set(qm_deb_qmusb_dev_name libqmusb-dev)

if(QM_DEBIAN_DOCS)
    # Every package carries the copyright and the changelog, compressed as
    # Debian wants it: gzip -9 with no name or time stamp inside.
    find_program(QM_GZIP gzip REQUIRED)
    set(changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog)
    add_custom_command(OUTPUT ${changelog}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog ${changelog}
        COMMAND ${QM_GZIP} -9nf ${changelog}
        DEPENDS debian/changelog
        VERBATIM)
    add_custom_target(qm_debian_changelog ALL DEPENDS ${changelog}.gz)
    foreach(component IN LISTS qm_deb_components)
        install(FILES debian/copyright ${changelog}.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${qm_deb_${component}_name}
            COMPONENT ${component})
    endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmarusb)
set(CPACK_PACKAGE_VENDOR Quillmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
# Paths written into installed files (pkg-config, the service) are the real
# ones only when CPack installs with the prefix and a DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${qm_deb_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QM_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own library is found in the build tree; the packages name it themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${qm_deb_lib_name})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
# Only the library package has shared objects for a shlibs file. CPack also
# writes postinst and postrm calling ldconfig; the trigger is what dpkg uses.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian/triggers)
set(CPACK_DEBIAN_LIB_DESCRIPTION "access library for the Quillmar-Usb digital I/O board
QuillmarUsb reaches up to eight Quillmar-Usb boards: their 16-bit output
port with its output-enable word, their 16-bit input port, board ID, USB
strings and an input interrupt, through a flat C API. Boards come from
qmusb-usbd (USB) or qmusb-sim (virtual), both in quillmarusb-tools.
This package also gives the user at the computer, and the plugdev group,
access to the boards.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${qm_deb_dev_name})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${qm_deb_lib_name} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "access library for the Quillmar-Usb board - development files
QuillmarUsb reaches up to eight Quillmar-Usb digital I/O boards through a
flat C API. This package holds the header, the link library and the files
that find it from CMake (find_package(QuillmarUsb)) and pkg-config.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${qm_deb_tools_name})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
# qmusb is a client of libqmusb; shlibdeps does not see our own libraries.
# qmusb-remote is a Python 3 program that drives ssh.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
    "${qm_deb_lib_name} (= ${PROJECT_VERSION}), ${qm_deb_qmusb_lib_name} (= ${PROJECT_VERSION}), python3")
# qmusb record --plot is in a package of its own, so a headless image gets
# the tools without Qt.
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "openssh-client")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "${qm_deb_plot_name}")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Quillmar-Usb board tools: command line, USB bridge, virtual board
qmusb reads, writes, watches and records Quillmar-Usb boards from the
command line and from scripts.
qmusb-usbd serves Quillmar-Usb boards attached over USB to the QuillmarUsb
library, as a program or as a systemd user service (qmusb-usbd.service).
qmusb-sim serves virtual boards, so programs using the library run and can
be tested without hardware.
qmusb-remote forwards the boards of another host through ssh.")

set(CPACK_DEBIAN_PLOT_PACKAGE_NAME ${qm_deb_plot_name})
set(CPACK_DEBIAN_PLOT_PACKAGE_SECTION electronics)
# It draws offscreen through Qt's platform plugins.
set(CPACK_DEBIAN_PLOT_PACKAGE_DEPENDS "${qm_deb_tools_name} (= ${PROJECT_VERSION}), qt6-qpa-plugins")
set(CPACK_DEBIAN_PLOT_DESCRIPTION "Quillmar-Usb board tools: timing diagrams of recordings
The module that qmusb record --plot loads to draw a recording of a
Quillmar-Usb board's ports as a PNG timing diagram, with Qt, without a
display. qmusb itself is in quillmarusb-tools.")

set(CPACK_DEBIAN_QMUSB_LIB_PACKAGE_NAME ${qm_deb_qmusb_lib_name})
set(CPACK_DEBIAN_QMUSB_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_QMUSB_LIB_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian/triggers)
set(CPACK_DEBIAN_QMUSB_LIB_DESCRIPTION "C library for Quillmar-Usb boards with errors, events and hotplug
libqmusb reaches Quillmar-Usb digital I/O boards with a C API that reports
every failure with its reason (board gone, connection refused, no answer,
an unusable device directory), opens a board to observe it without changing
its outputs, turns input edges into timestamped events through a pollable
descriptor, and reports boards as they come and go.")

set(CPACK_DEBIAN_QMUSB_DEV_PACKAGE_NAME ${qm_deb_qmusb_dev_name})
set(CPACK_DEBIAN_QMUSB_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_QMUSB_DEV_PACKAGE_DEPENDS "${qm_deb_qmusb_lib_name} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_QMUSB_DEV_DESCRIPTION "C library for Quillmar-Usb boards - development files
libqmusb reaches Quillmar-Usb digital I/O boards with errors, observing
without touching, edge events and hotplug. This package holds the header
qmusb.h, the link library, the files that find it from CMake
(find_package(qmusb)) and pkg-config, and the libqmusb(3) man page.")

set(CPACK_DEBIAN_GUI_PACKAGE_NAME ${qm_deb_gui_name})
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION electronics)
# The dialog cannot start without a Qt platform plugin (xcb, wayland).
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "${qm_deb_lib_name} (= ${PROJECT_VERSION}), qt6-qpa-plugins")
set(CPACK_DEBIAN_GUI_PACKAGE_RECOMMENDS "${qm_deb_tools_name} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_GUI_DESCRIPTION "test program for the Quillmar-Usb digital I/O board
QMUsbTest exercises one Quillmar-Usb board through the QuillmarUsb library:
it writes the output port and its output-enable word, reads the input port
and the board ID, and shows the input interrupt as it arrives.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${qm_deb_python_name})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
# ctypes loads libqmusb at run time: nothing tells dpkg but this line.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.11), ${qm_deb_qmusb_lib_name} (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "${qm_deb_tools_name}, python3-pytest")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Quillmar-Usb digital I/O boards from Python, with a pytest plugin
quillmarusb reaches Quillmar-Usb boards from Python through libqmusb: a
Board with its words and lines, one snapshot per read, every failure an
exception under quillmarusb.Error, edge events with time brackets for
selectors and asyncio, and boards arriving and leaving.
Its pytest plugin gives tests a virtual board of qmusb-sim (in
quillmarusb-tools) or a real one by option, checks that no test leaves an
output enabled, and attaches a VCD of a failing test's board.")

include(CPack)
