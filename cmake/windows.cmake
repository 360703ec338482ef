# The Windows build, cross-compiled with mingw-w64 (scripts/build-windows.sh).

# A statically linked libcrypto needs the system libraries it calls.
if(TARGET OpenSSL::Crypto)
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)
endif()

# Windows 10 headers: the newer device-notification records.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX)
