zv_add_test(tst_discovery
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/discovery/tst_discovery.cpp
  LIBS zv_discovery)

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
else()
  message(WARNING "umockdev not found (scripts/install-deps.sh installs it): the udev back ends go untested")
endif()
