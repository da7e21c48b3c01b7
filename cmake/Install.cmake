# `cmake --install` and `cpack -G DEB`: the program, the local platform, the shell completions
# and the manual page, each where its tool looks for it.
include(GNUInstallDirs)

# The package's version and the manual page's date. A build without VX_VERSION reports the
# day it runs as its version; the package takes the day it was configured.
string(TIMESTAMP VX_BUILD_DATE "%Y-%m-%d")
if(VX_VERSION)
  set(VX_PACKAGE_VERSION ${VX_VERSION})
else()
  string(TIMESTAMP VX_PACKAGE_VERSION "%y.%m.%d")
endif()

install(TARGETS vxcli vexa-local RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/share/bash-completion/completions/vxcli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${CMAKE_BINARY_DIR}/share/zsh/site-functions/_vxcli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES ${CMAKE_BINARY_DIR}/share/fish/vendor_completions.d/vxcli.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${CMAKE_BINARY_DIR}/share/man/man1/vxcli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Debian's zsh does not search /usr/share/zsh/site-functions; its packages use vendor-completions.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions\"
         TYPE FILE FILES \"${CMAKE_BINARY_DIR}/share/zsh/site-functions/_vxcli\")
  endif()")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vxcli)
set(CPACK_PACKAGE_VERSION ${VX_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR Vexa)
set(CPACK_PACKAGE_CONTACT "Vexa <${VX_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of the Vexa functions platform")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "vxcli signs in to Vexa, scaffolds functions in Go, JavaScript, Python, C#,\n"
       "Ruby or Rust, builds and publishes them as multi-architecture container\n"
       "images, runs them locally, invokes them remotely and manages functions,\n"
       "public endpoints and compute nodes. The package also holds vexa-local, a\n"
       "local stand-in for the platform's API.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VX_WEBSITE_URL})
# The linked libraries are found by dpkg-shlibdeps; libcurl is opened with dlopen on the first
# request, so no tool can see it: it is stated here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.75)")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "docker.io")
set(CPACK_STRIP_FILES ON)
include(CPack)
