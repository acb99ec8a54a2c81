# The Wayland window: the protocols' code generated from their descriptions
# at build time. libwayland-client (and libdecor, where the compositor wants
# decorations drawn by the client) is loaded while the program runs and only
# where a Wayland window is opened, so nothing here links it: the headers
# give the types, and the interface descriptions of the core protocol,
# xdg-shell and xdg-decoration are the program's own.
enable_language(C)
find_package(PkgConfig REQUIRED)
pkg_check_modules(WAYLAND_CLIENT REQUIRED wayland-client)
pkg_check_modules(LIBDECOR REQUIRED libdecor-0)
pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
pkg_get_variable(WAYLAND_CORE_DIR wayland-client pkgdatadir)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
if(NOT WAYLAND_SCANNER OR NOT WAYLAND_PROTOCOLS_DIR)
  message(FATAL_ERROR "wayland-scanner and wayland-protocols are needed for the Wayland window")
endif()

set(TGVIEW_WAYLAND_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols)
file(MAKE_DIRECTORY ${TGVIEW_WAYLAND_GENERATED})

# tgview_wayland_protocol(name xml [header]): the interface descriptions of
# one protocol as name-protocol.c, and with `header` its client header
# name-client-protocol.h.
function(tgview_wayland_protocol name xml)
  set(code ${TGVIEW_WAYLAND_GENERATED}/${name}-protocol.c)
  add_custom_command(OUTPUT ${code}
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code}
    DEPENDS ${xml} VERBATIM)
  set(outputs ${code})
  if(ARGN)
    set(header ${TGVIEW_WAYLAND_GENERATED}/${name}-client-protocol.h)
    add_custom_command(OUTPUT ${header}
      COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header}
      DEPENDS ${xml} VERBATIM)
    list(APPEND outputs ${header})
  endif()
  target_sources(tgview_window PRIVATE ${outputs})
endfunction()

# The core protocol's header is the system's (wayland-client-protocol.h).
tgview_wayland_protocol(wayland ${WAYLAND_CORE_DIR}/wayland.xml)
tgview_wayland_protocol(xdg-shell ${WAYLAND_PROTOCOLS_DIR}/stable/xdg-shell/xdg-shell.xml header)
tgview_wayland_protocol(xdg-decoration
  ${WAYLAND_PROTOCOLS_DIR}/unstable/xdg-decoration/xdg-decoration-unstable-v1.xml header)

target_sources(tgview_window PRIVATE wayland_library.cpp wayland_globals.cpp wayland_buffer.cpp
  wayland_shell.cpp wayland_decor.cpp wayland_window.cpp)
target_include_directories(tgview_window PRIVATE ${TGVIEW_WAYLAND_GENERATED}
  ${WAYLAND_CLIENT_INCLUDE_DIRS} ${LIBDECOR_INCLUDE_DIRS})
target_link_libraries(tgview_window PRIVATE ${CMAKE_DL_LIBS})
