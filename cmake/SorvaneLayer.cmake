# sorvane_add_layer(NAME player SOURCES a.cpp a.h ... [USES platform/audio ...] [QT Core ...]
#                   [LIBS ...])
# Each layer of the program is a static library, sorvane_<name> (a nested
# name such as platform/audio makes sorvane_platform_audio).  Its headers are
# reachable as "<name>/header.h" only through the layer's own include root,
# and a layer sees another's headers only when it names it in USES, so an
# include that goes the wrong way does not compile.  Every dependency is
# PRIVATE: a user of a layer names the layers it includes itself.
function(sorvane_layer_target name out)
  string(REPLACE "/" "_" target "sorvane_${name}")
  set(${out} ${target} PARENT_SCOPE)
endfunction()

function(sorvane_add_layer)
  cmake_parse_arguments(L "" "NAME" "SOURCES;USES;QT;LIBS" ${ARGN})
  sorvane_layer_target(${L_NAME} target)
  add_library(${target} STATIC ${L_SOURCES})
  # A root of its own per layer: the folder of platform/audio's root holds
  # only platform/audio, so its neighbours' headers stay out of reach.
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  get_filename_component(parent ${root}/${L_NAME} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${L_NAME} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
  foreach(layer IN LISTS L_USES)
    sorvane_layer_target(${layer} used)
    target_link_libraries(${target} PRIVATE ${used})
  endforeach()
  foreach(module IN LISTS L_QT)
    # Qt's own headers are part of a layer's interface.
    target_link_libraries(${target} PUBLIC Qt6::${module})
  endforeach()
  target_link_libraries(${target} PRIVATE ${L_LIBS})
  # The include roots hold only while no source reaches past them with "..".
  set(sources "")
  foreach(source IN LISTS L_SOURCES)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${path})
  endforeach()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.includes)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSTAMP=${stamp} "-DSOURCES=${sources}"
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
    DEPENDS ${sources} ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
    COMMENT "Checking the includes of ${target}" VERBATIM)
  add_custom_target(${target}_includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}_includes)
endfunction()
