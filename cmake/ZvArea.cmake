# zv_area(<name> [LIBS <targets...>] [CORE <file-name prefixes...>])
#
# Splits the current folder's sources in two:
#  - window units (umain*, uprogram*, and names like uRemote, Uwebupdate: "u" + capital
#    or "U" + small letter)
#    go into the zv_ui library;
#  - everything else forms the widget-free library zv_<name>, which tests link alone.
# CORE names window-style file names that are nevertheless widget-free (uUsb, ...).
# Files ending in "_main.cpp" are program entries and belong to no library.
function(zv_area name)
  cmake_parse_arguments(A "" "" "LIBS;CORE" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/*.ui ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  set(ui_sources)
  set(core_sources)
  foreach(f IN LISTS all)
    get_filename_component(n ${f} NAME)
    if(n MATCHES "_main\\.cpp$" OR n STREQUAL "main.cpp")
      continue()
    endif()
    set(is_core TRUE)
    if(n MATCHES "^(u[A-Z]|U[a-z]|umain|uprogram)")
      set(is_core FALSE)
      foreach(p IN LISTS A_CORE)
        string(FIND "${n}" "${p}" at)
        if(at EQUAL 0)
          set(is_core TRUE)
        endif()
      endforeach()
    endif()
    if(is_core)
      list(APPEND core_sources ${f})
    else()
      list(APPEND ui_sources ${f})
    endif()
  endforeach()
  if(core_sources)
    add_library(zv_${name} STATIC ${core_sources})
    target_link_libraries(zv_${name} PUBLIC ${A_LIBS})
    if(NOT name STREQUAL "app")
      target_link_libraries(zv_${name} PUBLIC zv_app)
    endif()
    target_link_libraries(zv_ui PUBLIC zv_${name})
  endif()
  if(ui_sources)
    target_sources(zv_ui PRIVATE ${ui_sources})
  endif()
endfunction()
