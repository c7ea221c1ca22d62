# Debian's hardening for the binaries that ship: the compiler and linker flags that
# `dpkg-buildflags` gives with DEB_BUILD_MAINT_OPTIONS=hardening=+all (stack protector strong,
# _FORTIFY_SOURCE=2, format-security, full RELRO with BIND_NOW), plus position-independent
# executables. Asked of dpkg-buildflags at configure time, so the build follows the machine's
# Debian release. Its -g and -O levels are left out: the build type chooses those.
function(talko_use_deb_hardening)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  set(hardening_env DEB_BUILD_MAINT_OPTIONS=hardening=+all)
  foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env ${hardening_env} ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(value UNIX_COMMAND "${value}")
    list(FILTER value EXCLUDE REGEX "^-(g|O.*|ffile-prefix-map=.*)$")
    set(${kind} ${value})
  endforeach()
  message(STATUS "Debian hardening: ${CPPFLAGS} ${CXXFLAGS} ${LDFLAGS}")
  add_compile_options(${CPPFLAGS} "$<$<COMPILE_LANGUAGE:C>:${CFLAGS}>" "$<$<COMPILE_LANGUAGE:CXX>:${CXXFLAGS}>")
  add_link_options(${LDFLAGS})
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON PARENT_SCOPE)
endfunction()
