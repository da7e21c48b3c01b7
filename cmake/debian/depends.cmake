# Read by cpack before it builds the package. dpkg-shlibdeps sees libcurl4 through vexa-local,
# which links it, but not vxcli, which opens it with dlopen and needs a newer one (the release
# store's SigV4 signing). Letting CPack add a stated libcurl4 to what dpkg-shlibdeps found would
# name it twice, so the whole Depends line is made here, with the larger of the two versions.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
include(${CPACK_VX_BINARIES_FILE})
set(work ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/vx-shlibdeps)
file(MAKE_DIRECTORY ${work}/debian)
file(WRITE ${work}/debian/control "Source: vxcli\n\nPackage: vxcli\nArchitecture: any\n")
set(exes "")
foreach(binary ${VX_PACKAGED_BINARIES})
  list(APPEND exes -e${binary})
endforeach()
execute_process(COMMAND dpkg-shlibdeps -O ${exes} WORKING_DIRECTORY ${work}
                OUTPUT_VARIABLE found RESULT_VARIABLE status ERROR_VARIABLE errors
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT found MATCHES "^shlibs:Depends=")
  message(FATAL_ERROR "dpkg-shlibdeps failed: ${errors}")
endif()
string(REGEX REPLACE "^shlibs:Depends=" "" depends "${found}")
set(curl "libcurl4 (>= ${CPACK_VX_CURL_VERSION})")
if(depends MATCHES "(^|, )(libcurl4( \\(>= ([^)]*)\\))?)(,|$)")
  if(NOT CMAKE_MATCH_4 OR CMAKE_MATCH_4 VERSION_LESS CPACK_VX_CURL_VERSION)
    string(REPLACE "${CMAKE_MATCH_2}" "${curl}" depends "${depends}")
  endif()
else()
  set(depends "${depends}, ${curl}")
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
