# The Windows build, cross-compiled with mingw-w64 (scripts/build-windows.sh).

# The manual renderer and the icon renderer are Qt programs run while building; a
# cross build runs the ones of a Linux build of the same sources.
set(ZV_HOST_BUILD_DIR "" CACHE PATH "a Linux build of these sources whose tools render the manuals")
if(CMAKE_CROSSCOMPILING AND NOT EXISTS "${ZV_HOST_BUILD_DIR}/docs/zv-render-manual")
  message(FATAL_ERROR "ZV_HOST_BUILD_DIR must name a Linux build (with docs/zv-render-manual)")
endif()

# A statically linked libcrypto needs the system libraries it calls.
if(TARGET OpenSSL::Crypto)
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)
endif()

# Windows 10 headers: the newer device-notification records.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX)
