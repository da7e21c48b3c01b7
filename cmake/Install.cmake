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

# The package's changelog: one entry for the version it holds. gzip -n keeps the file the same
# from one build to the next.
string(TIMESTAMP VX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog
               @ONLY)
set(VX_CHANGELOG ${CMAKE_BINARY_DIR}/share/doc/vxcli/changelog.gz)
add_custom_command(
  OUTPUT ${VX_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share/doc/vxcli
  COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/debian/changelog > ${VX_CHANGELOG}
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog
  COMMENT "Compressing the package's changelog")
add_custom_target(vx_changelog ALL DEPENDS ${VX_CHANGELOG})

# vexa-local's manual page is its --help, laid out by help2man.
find_program(VX_HELP2MAN help2man REQUIRED)
set(VX_LOCAL_MAN ${CMAKE_BINARY_DIR}/share/man/man1/vexa-local.1)
add_custom_command(
  OUTPUT ${VX_LOCAL_MAN}.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share/man/man1
  COMMAND ${VX_HELP2MAN} --no-info --no-discard-stderr --version-string=${VX_PACKAGE_VERSION}
          "--name=the Vexa platform on your own machine" --output=${VX_LOCAL_MAN}
          $<TARGET_FILE:vexa-local>
  COMMAND gzip -9nf ${VX_LOCAL_MAN}
  DEPENDS vexa-local
  COMMENT "Making vexa-local's manual page")
add_custom_target(vx_local_man ALL DEPENDS ${VX_LOCAL_MAN}.gz)

install(TARGETS vxcli vexa-local RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/share/bash-completion/completions/vxcli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${CMAKE_BINARY_DIR}/share/zsh/site-functions/_vxcli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES ${CMAKE_BINARY_DIR}/share/fish/vendor_completions.d/vxcli.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
# Manual pages and changelogs are installed compressed, as Debian's tools and man expect.
install(FILES ${CMAKE_BINARY_DIR}/share/man/man1/vxcli.1.gz ${VX_LOCAL_MAN}.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${VX_CHANGELOG}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME vxcli)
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
# Depends is worked out when cpack runs (cmake/debian/depends.cmake): the linked libraries as
# dpkg-shlibdeps finds them, with vxcli's own need of libcurl, which it opens with dlopen.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/debian/binaries.cmake
     CONTENT "set(VX_PACKAGED_BINARIES \"$<TARGET_FILE:vxcli>;$<TARGET_FILE:vexa-local>\")\n")
set(CPACK_VX_BINARIES_FILE ${CMAKE_BINARY_DIR}/debian/binaries.cmake)
set(CPACK_VX_CURL_VERSION 7.75)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/debian/depends.cmake)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "docker.io")
set(CPACK_STRIP_FILES ON)
include(CPack)
