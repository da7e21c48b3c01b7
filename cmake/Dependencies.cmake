# Third-party libraries, all from Debian's packages (scripts/install-deps.sh installs them).
# The program links statically against what it can and uses fmt header-only: every command
# starts by opening .vxconf, and each shared library loaded at start-up costs time.
# libcurl is not linked at all: src/net loads it with dlopen on the first request.
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_library(VX_YAML_STATIC NAMES libyaml.a REQUIRED)
find_library(VX_NETTLE_STATIC NAMES libnettle.a REQUIRED)
find_path(VX_YAML_INCLUDE yaml.h REQUIRED)
find_path(VX_NETTLE_INCLUDE nettle/gcm.h REQUIRED)
find_path(VX_CURL_INCLUDE curl/curl.h REQUIRED)

add_library(vx_deps INTERFACE)
target_include_directories(vx_deps INTERFACE ${VX_YAML_INCLUDE} ${VX_NETTLE_INCLUDE}
                                             ${VX_CURL_INCLUDE})
target_link_libraries(vx_deps INTERFACE ${VX_YAML_STATIC} ${VX_NETTLE_STATIC}
                                        nlohmann_json::nlohmann_json fmt::fmt-header-only
                                        ${CMAKE_DL_LIBS} pthread)
add_library(vx::deps ALIAS vx_deps)
