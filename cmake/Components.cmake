# Every subsystem folder declares its library the same way: tessaron_library(name
# sources...). Its headers are reachable as "<folder>/<header>.h" only from the
# library itself and from what links it, so an include that skips a layer, or
# reaches up one, does not build.
function(tessaron_library name)
  add_library(${name} STATIC ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  target_include_directories(${name} PUBLIC ${root})
endfunction()
