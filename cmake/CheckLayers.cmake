cmake_minimum_required(VERSION 3.22)
# Fails when a unit under SOURCE_ROOT includes a unit of a layer it may not see.
# Every include of the engine's own headers goes through the one root, so the first path
# segments of an include name its layer.
#
# A layer sees itself and the layers listed for it. The platform's folders come first, lowest
# first: run-time basics and value types; the object model with JSON and form streaming; archives
# and pictures; the GL context; the 3D scene base; the 2D user interface and windows.
set(SEES_runtime     runtime)
set(SEES_objects     runtime objects)
set(SEES_io          runtime objects io)
set(SEES_gl          runtime gl)
set(SEES_scene3d     runtime objects io gl scene3d)
set(SEES_ui          ${SEES_scene3d} ui)
set(PLATFORM_LAYERS  ${SEES_ui})
# The engine's layers. The image library and the gameplay systems stand beside the engine and see
# only the platform's files and objects and the math helpers. Model definitions reach the asset
# packages that hold them only through interfaces of their own layer, which the packages implement.
set(SEES_utils       ${PLATFORM_LAYERS} utils)
set(SEES_context     ${PLATFORM_LAYERS} utils context)
set(SEES_formats     runtime objects io utils formats)
set(SEES_gameplay    runtime objects io utils gameplay)
set(SEES_definitions ${PLATFORM_LAYERS} utils context formats definitions)
# Asset packages hold model definitions and gameplay files; the model asset writes its payload
# through the exporter registry.
set(SEES_assets      ${SEES_definitions} gameplay assets)
# Y3D reads and writes model definitions and stands above them and the asset packages.
set(SEES_y3d         ${SEES_definitions} gameplay assets y3d)
# The render pipeline's base (renderers, the render-pass controller) stands below the materials,
# which read passes' outputs; it reaches the viewport through an interface the viewport implements.
set(SEES_pipeline    ${SEES_definitions} pipeline)
set(SEES_materials   ${SEES_pipeline} materials)
set(SEES_scene       ${SEES_materials} gameplay assets scene)
set(SEES_rendering   ${SEES_scene} rendering)
# The engine's start-up (lib/Vantrel.Engine) stands above every library layer; programs see it.
set(SEES_engine      ${SEES_rendering} gameplay assets y3d engine)
set(SEES_demos       ${SEES_engine} demos)

function(layer_of path out)
  if(path MATCHES "^platform/([a-z0-9]+)/")
    set(layer ${CMAKE_MATCH_1})
  elseif(path MATCHES "^platform/")
    set(layer platform)
  elseif(path MATCHES "^lib/Vantrel\\.Engine\\.")
    set(layer engine)
  elseif(path MATCHES "^lib/([a-z0-9_]+)/")
    set(layer ${CMAKE_MATCH_1})
  elseif(path MATCHES "^demos/")
    set(layer demos)
  else()
    set(layer "")
  endif()
  set(${out} ${layer} PARENT_SCOPE)
endfunction()

get_filename_component(SOURCE_ROOT "${SOURCE_ROOT}" ABSOLUTE)
file(GLOB_RECURSE units RELATIVE ${SOURCE_ROOT} ${SOURCE_ROOT}/*.h ${SOURCE_ROOT}/*.cpp)
if(NOT units)
  message(FATAL_ERROR "Layering check: no units under ${SOURCE_ROOT}")
endif()
set(violations "")
foreach(unit IN LISTS units)
  layer_of(${unit} own)
  if(own STREQUAL "")
    continue()
  endif()
  if(NOT DEFINED SEES_${own})
    list(APPEND violations "${unit}: folder is not a known layer (add it to cmake/CheckLayers.cmake)")
    continue()
  endif()
  file(STRINGS ${SOURCE_ROOT}/${unit} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" included "${line}")
    layer_of(${included} theirs)
    if(theirs STREQUAL "")
      if(NOT included MATCHES "/")
        list(APPEND violations "${unit}: includes \"${included}\"; name engine headers from the source root")
      endif()
      continue()
    endif()
    if(NOT theirs IN_LIST SEES_${own})
      list(APPEND violations "${unit}: layer '${own}' may not include ${included} (layer '${theirs}')")
    endif()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Layering check failed:\n  ${text}")
endif()
