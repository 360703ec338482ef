# The parsers of outside input, each with its fuzz target beside its unit's tests and
# a corpus that ctest replays (with the corpus's mutations) in every build, the
# Windows build under Wine included. scripts/fuzz.sh reads its list of targets here.
include(${CMAKE_CURRENT_LIST_DIR}/ZvFuzz.cmake)
set(tests_dir ${CMAKE_CURRENT_LIST_DIR}/..)

# The settings file: reading never fails, a one-key write keeps every other byte.
zv_add_fuzz_target(fuzz_settingsstore
  SOURCES ${tests_dir}/base/fuzz_settingsstore.cpp
  LIBS zv_base
  CORPUS ${tests_dir}/base/corpus/settingsstore)

# Replies from the box through a fake port: header, line, version, one-byte values.
zv_add_fuzz_target(fuzz_replyreader
  SOURCES ${tests_dir}/device/fuzz_replyreader.cpp
          ${CMAKE_SOURCE_DIR}/device/replyreader.cpp
          ${CMAKE_SOURCE_DIR}/device/comport.h
  LIBS Qt6::Core Qt6::SerialPort zv_base
  CORPUS ${tests_dir}/device/corpus/replyreader)

# The handshake through a fake port fed the box's replies: the state the window shows,
# when the port is closed, when the box is usable.
zv_add_fuzz_target(fuzz_boxsession
  SOURCES ${tests_dir}/device/fuzz_boxsession.cpp
          ${CMAKE_SOURCE_DIR}/device/boxsession.cpp
          ${CMAKE_SOURCE_DIR}/device/boxrules.cpp
          ${CMAKE_SOURCE_DIR}/device/replyreader.cpp
          ${CMAKE_SOURCE_DIR}/device/comport.h
  LIBS Qt6::Core Qt6::SerialPort zv_base
  CORPUS ${tests_dir}/device/corpus/boxsession)

# Device-change records, device paths, udev's USB values.
zv_add_fuzz_target(fuzz_discovery
  SOURCES ${tests_dir}/discovery/fuzz_discovery.cpp
          ${CMAKE_SOURCE_DIR}/discovery/devicechange.cpp
          ${CMAKE_SOURCE_DIR}/discovery/usbidentity.cpp
  LIBS Qt6::Core
  CORPUS ${tests_dir}/discovery/corpus/devicechange)

# Whole bus folders (several files, dot-names, folders, partial content) against a model
# of which files are devices and what their records hold.
zv_add_fuzz_target(fuzz_busfolder
  SOURCES ${tests_dir}/discovery/fuzz_busfolder.cpp
  LIBS zv_discovery
  CORPUS ${tests_dir}/discovery/corpus/busfolder)

# The bus folder's change detection between two states of the folder (files put in
# place anew, rewritten, renamed, removed) against a model of what a listener must hear.
zv_add_fuzz_target(fuzz_busfolderchanges
  SOURCES ${tests_dir}/discovery/fuzz_busfolderchanges.cpp
  LIBS zv_discovery
  CORPUS ${tests_dir}/discovery/corpus/busfolderchanges)

# zuvanto-ctl's command line against the box simulator on a pseudo-terminal, judged by a
# model of the valid command lines: refusals exit 2 with one message and send nothing.
if(NOT WIN32)
  zv_add_fuzz_target(fuzz_ctlarguments
    SOURCES ${tests_dir}/ctl/fuzz_ctlarguments.cpp
    LIBS zv_ctl zv_sim
    CORPUS ${tests_dir}/ctl/corpus/ctlarguments)
endif()

# The downloader against a local HTTPS server: its redirects, answered with fuzzed
# Locations and judged by a model of RFC 3986 resolution, the https rule and the limit;
# and the answers themselves (status, Content-Length against the body, chunks, bodies
# cut short, the size limit), judged by a model of HTTP/1.1's framing.
if(NOT WIN32)
  zv_add_fuzz_target(fuzz_redirect
    SOURCES ${tests_dir}/webupdate/fuzz_redirect.cpp
    LIBS zv_webupdate Qt6::Network
    CORPUS ${tests_dir}/webupdate/corpus/redirect)
  zv_add_fuzz_target(fuzz_httpanswer
    SOURCES ${tests_dir}/webupdate/fuzz_httpanswer.cpp
    LIBS zv_webupdate Qt6::Network
    CORPUS ${tests_dir}/webupdate/corpus/httpanswer)
  foreach(target fuzz_redirect fuzz_redirect_replay fuzz_httpanswer fuzz_httpanswer_replay)
    if(TARGET ${target})
      target_compile_definitions(${target} PRIVATE ZV_WEBUPDATE_FIXTURES="${tests_dir}/fixtures/webupdate")
    endif()
  endforeach()
endif()

# Image names, masks and the EEPROM file; the flasher's output, its version and the
# terminal text decoding.
zv_add_fuzz_target(fuzz_firmware
  SOURCES ${tests_dir}/firmware/fuzz_firmware.cpp
  LIBS zv_firmware
  CORPUS ${tests_dir}/firmware/corpus/firmware)

# Message catalogues.
zv_add_fuzz_target(fuzz_moreader
  SOURCES ${tests_dir}/language/fuzz_moreader.cpp ${CMAKE_SOURCE_DIR}/language/moreader.cpp
  LIBS Qt6::Core
  CORPUS ${tests_dir}/language/corpus/moreader)

# The version file and its signature, the time stamps, the update decision and the
# update address.
zv_add_fuzz_target(fuzz_versionfile
  SOURCES ${tests_dir}/webupdate/fuzz_versionfile.cpp
  LIBS zv_webupdate
  CORPUS ${tests_dir}/webupdate/corpus/versionfile)

# The version file beside the program: the release stamp read from a real file (or a
# folder, nothing, a file at the size limit) and the update decision it leads to.
zv_add_fuzz_target(fuzz_localversionfile
  SOURCES ${tests_dir}/webupdate/fuzz_localversionfile.cpp
  LIBS zv_webupdate
  CORPUS ${tests_dir}/webupdate/corpus/localversionfile)

# The MQTT bridge (Linux only): commands from the broker against a model that lists
# every command the box has, the configuration file against a line-by-line model, and
# the password file.
if(TARGET zv_bridge)
  zv_add_fuzz_target(fuzz_bridgecommand
    SOURCES ${tests_dir}/bridge/fuzz_bridgecommand.cpp
            ${CMAKE_SOURCE_DIR}/bridge/bridgecommand.cpp
            ${CMAKE_SOURCE_DIR}/bridge/bridgeconfig.cpp
            ${CMAKE_SOURCE_DIR}/bridge/boxid.cpp
    LIBS zv_device
    CORPUS ${tests_dir}/bridge/corpus/bridgecommand)
  zv_add_fuzz_target(fuzz_bridgeconfig
    SOURCES ${tests_dir}/bridge/fuzz_bridgeconfig.cpp ${CMAKE_SOURCE_DIR}/bridge/bridgeconfig.cpp
            ${CMAKE_SOURCE_DIR}/bridge/boxid.cpp
    LIBS zv_device
    CORPUS ${tests_dir}/bridge/corpus/bridgeconfig)
  # The password file: what the bridge sends to the broker, byte for byte.
  zv_add_fuzz_target(fuzz_bridgepassword
    SOURCES ${tests_dir}/bridge/fuzz_bridgepassword.cpp ${CMAKE_SOURCE_DIR}/bridge/bridgeconfig.cpp
            ${CMAKE_SOURCE_DIR}/bridge/boxid.cpp
    LIBS zv_device
    CORPUS ${tests_dir}/bridge/corpus/bridgepassword)
endif()
