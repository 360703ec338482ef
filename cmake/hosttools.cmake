# The manual renderer and the icon renderer are Qt programs run while building; a
# cross build (Windows, arm64) runs the ones of a build of the same sources for this
# machine.
set(ZV_HOST_BUILD_DIR "" CACHE PATH "a build of these sources for this machine whose tools render the manuals and icons")
if(NOT EXISTS "${ZV_HOST_BUILD_DIR}/docs/zv-render-manual")
  message(FATAL_ERROR "ZV_HOST_BUILD_DIR must name a build for this machine (with docs/zv-render-manual)")
endif()
