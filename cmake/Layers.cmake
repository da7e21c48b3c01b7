# The program is a stack of small libraries, one per folder of src/. Each library sees only the
# headers of the folders it links: a target's include root holds a link to its own folder and
# inherits its dependencies' roots, so an include against the allowed direction fails to build.
#
#   commands                                   wires everything below it
#   validate                                   flag-or-prompt input, session checks
#   platform  engine  release  diagnostics  templates   clients: never include each other
#   net  config  cli                           libcurl loading; sealed records; parser
#   console                                    output, prompts, text
#   settings                                   build-time settings
#   util                                       small shared helpers
#
# README.md draws the same picture; the test layers.documented holds the two together.

# vx_layer(NAME DEPENDS dep...) makes library vx_NAME from src/NAME/*.cpp.
function(vx_layer name)
  cmake_parse_arguments(arg "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${name} ${root}/${name} SYMBOLIC)
  add_library(vx_${name} STATIC ${sources})
  target_include_directories(vx_${name} PUBLIC ${root} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(vx_${name} PUBLIC vx::deps)
  foreach(dep ${arg_DEPENDS})
    target_link_libraries(vx_${name} PUBLIC vx_${dep})
  endforeach()
endfunction()

vx_layer(util)
vx_layer(settings DEPENDS util)
vx_layer(console DEPENDS settings util)
target_sources(vx_console PRIVATE ${VX_CASE_TABLES})
vx_layer(config DEPENDS console settings util)
vx_layer(cli DEPENDS console util)
vx_layer(net DEPENDS console settings util)
vx_layer(platform DEPENDS net config console settings util)
vx_layer(engine DEPENDS net config console settings util)
vx_layer(release DEPENDS net console settings util)
vx_layer(templates DEPENDS config console util)
target_link_libraries(vx_templates PUBLIC vxtemplates)
vx_layer(diagnostics DEPENDS net console settings util)
vx_layer(validate DEPENDS platform templates cli config console settings util)
vx_layer(commands DEPENDS validate platform engine release templates diagnostics cli config console settings util)

# Everything but main(): what the program, the tests and the build tools link.
add_library(vxcore INTERFACE)
target_link_libraries(vxcore INTERFACE vx_commands)
