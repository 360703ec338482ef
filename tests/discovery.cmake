zv_add_test(tst_discovery
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/discovery/tst_discovery.cpp
  LIBS zv_discovery zv_sim)

# The udev back ends against devices faked by umockdev. glib's headers use the
# word "signals", so Qt's keywords are switched off in this program.
pkg_check_modules(UMOCKDEV IMPORTED_TARGET umockdev-1.0)
find_program(UMOCKDEV_WRAPPER umockdev-wrapper)
if(UMOCKDEV_FOUND AND UMOCKDEV_WRAPPER)
  zv_add_test(tst_discovery_udev
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/discovery/tst_discovery_udev.cpp
    LIBS zv_discovery PkgConfig::UMOCKDEV
    WRAPPER ${UMOCKDEV_WRAPPER})
  target_compile_definitions(tst_discovery_udev PRIVATE QT_NO_KEYWORDS)
  if(ZV_SANITIZE)
    # umockdev's library is preloaded ahead of the sanitizer runtime.
    set_property(TEST tst_discovery_udev APPEND PROPERTY ENVIRONMENT "ASAN_OPTIONS=verify_asan_link_order=0")
  endif()
else()
  message(WARNING "umockdev not found (scripts/install-deps.sh installs it): the udev back ends go untested")
endif()

# The hot-plug rules without any window, on a bus folder with simulated boxes.
zv_add_test(tst_hotplugrules
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/discovery/tst_hotplugrules.cpp
  LIBS zv_discovery zv_sim)
