# Small helpers shared by every CMakeLists of the project.

# Adds every direct subfolder of DIR that holds a CMakeLists.txt, in name order.
function(kivalo_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# kivalo_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>] [QT]
#                 [TIMEOUT <seconds>])
# One GoogleTest executable per area. It links the project's libraries (never their
# sources); QT tests get a main() that creates a QApplication and run offscreen.
function(kivalo_add_test name)
  cmake_parse_arguments(T "QT" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # Qt tests, and tests of the Qt libraries, exist only in builds with the GUI.
  if(NOT KIVALO_BUILD_GUI AND (T_QT OR "kivalo_ui" IN_LIST T_LIBS OR "kivalo_app" IN_LIST T_LIBS))
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(T_QT)
    target_link_libraries(${name} PRIVATE kivalo_qt_gtest_main Qt6::Test)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    KIVALO_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    KIVALO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KIVALO_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  # One variable only: a list here would be split into separate properties.
  # (The sanitizer runs take LSAN_OPTIONS from .ci/run.)
  set(props TIMEOUT ${T_TIMEOUT} ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# kivalo_library(<name> [QT] SOURCES <files...> DEPS <targets...>)
# One room of src/: a static library with an explicit source list (header-only INTERFACE
# while it has no sources). DEPS names the rooms it uses (kivalo_<room>, only rooms below
# it; scripts/check-includes.py reads these calls) and any outside libraries. Includes are
# relative to src/ ("measure/jump_metrics.h"). Only QT rooms run Qt's moc and rcc.
function(kivalo_library name)
  cmake_parse_arguments(L "QT" "" "SOURCES;DEPS" ${ARGN})
  if(L_SOURCES)
    add_library(${name} STATIC ${L_SOURCES})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} ${scope} ${L_DEPS})
  if(L_SOURCES AND NOT L_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
  endif()
endfunction()
