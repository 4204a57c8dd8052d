# Read by cpack while it makes the Debian package: sets CPACK_DEBIAN_PACKAGE_DEPENDS from
# the shared libraries the machine really uses, as dpkg-shlibdeps finds them.
#
# In: KORVIN_SHLIB_FILES, the executable and the interface library that travels inside
# it (the build's copy of the same code); KORVIN_OPENED_BY_NAME, the libraries the
# machine opens by name at run time (the ODBC driver manager), which no ELF file names;
# KORVIN_C_COMPILER, to link a stand-in object that names them.
if(NOT CPACK_GENERATOR STREQUAL "DEB" OR DEFINED KORVIN_DEPENDS_DONE)
  return()
endif()
set(KORVIN_DEPENDS_DONE 1)
execute_process(COMMAND mktemp -d OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE)
file(MAKE_DIRECTORY "${work}/debian")
# dpkg-shlibdeps wants a source package's control file in the directory it runs in.
file(WRITE "${work}/debian/control" "Source: korvin\n\nPackage: korvin\nArchitecture: any\n")

set(libs)
foreach(lib ${KORVIN_OPENED_BY_NAME})
  list(APPEND libs "-l:${lib}")
endforeach()
file(WRITE "${work}/stand-in.c" "")
execute_process(COMMAND "${KORVIN_C_COMPILER}" -shared -o "${work}/stand-in.so" "${work}/stand-in.c"
                        -Wl,--no-as-needed ${libs}
                RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE "${work}")
  message(FATAL_ERROR "cannot link the libraries opened by name (${KORVIN_OPENED_BY_NAME}): ${err}")
endif()

set(args)
foreach(f ${KORVIN_SHLIB_FILES} "${work}/stand-in.so")
  list(APPEND args "-e${f}")
endforeach()
execute_process(COMMAND dpkg-shlibdeps -O ${args} WORKING_DIRECTORY "${work}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE "${work}")
if(NOT status EQUAL 0 OR NOT out MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps failed: ${err}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
