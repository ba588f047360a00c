# The libraries the engine links, found the same way by the engine's own build and by a program
# that finds the installed engine (VantrelConfig.cmake includes this file): the imported targets
# named here are the ones the exported targets name. Packages with CMake files of their own are
# found through them, the others through pkg-config. A package missing makes the including
# project fail with the package's name.
if(VANTREL_FINDING_PACKAGE)
  include(CMakeFindDependencyMacro)
  macro(vantrel_find_package)
    find_dependency(${ARGV})
  endmacro()
else()
  macro(vantrel_find_package)
    find_package(${ARGV} REQUIRED)
  endmacro()
endif()

vantrel_find_package(PkgConfig)
vantrel_find_package(Threads)
vantrel_find_package(ZLIB)
# Picture decoding: libraries kept and fuzzed for untrusted files.
vantrel_find_package(PNG)
vantrel_find_package(JPEG)
vantrel_find_package(GIF)
vantrel_find_package(TIFF)

# pkg-config's targets (PkgConfig::<PREFIX>) are made once per directory scope.
foreach(vantrel_pc IN ITEMS EPOXY:epoxy EGL:egl UUID:uuid BSON:libbson-1.0 CAIRO:cairo SDL2:sdl2
                             X11:x11 STB:stb WAYLAND_EGL:wayland-egl)
  string(REPLACE ":" ";" vantrel_pc ${vantrel_pc})
  list(GET vantrel_pc 0 vantrel_pc_prefix)
  list(GET vantrel_pc 1 vantrel_pc_module)
  if(NOT TARGET PkgConfig::${vantrel_pc_prefix})
    if(VANTREL_FINDING_PACKAGE)
      pkg_check_modules(${vantrel_pc_prefix} QUIET IMPORTED_TARGET ${vantrel_pc_module})
      if(NOT ${vantrel_pc_prefix}_FOUND)
        set(${CMAKE_FIND_PACKAGE_NAME}_NOT_FOUND_MESSAGE
            "Vantrel needs the pkg-config module ${vantrel_pc_module}, which is not installed")
        set(${CMAKE_FIND_PACKAGE_NAME}_FOUND FALSE)
        return()
      endif()
    else()
      pkg_check_modules(${vantrel_pc_prefix} REQUIRED IMPORTED_TARGET ${vantrel_pc_module})
    endif()
  endif()
endforeach()
unset(vantrel_pc)
unset(vantrel_pc_prefix)
unset(vantrel_pc_module)
