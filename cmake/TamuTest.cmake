# No test looks up files beside its source (QFINDTESTDATA), and the two folder paths Qt's test
# library defines for that would differ in every test folder and every clone: they would keep the
# tests from sharing a precompiled header and from the compiler cache of another checkout.
set_property(TARGET Qt6::Test PROPERTY INTERFACE_COMPILE_DEFINITIONS QT_TESTLIB_LIB)

# Qt's test and widget headers are most of a widget test's compile time (a store test's own code
# outweighs Qt Core's, so those go without); the widget tests share them precompiled.
if(NOT BUILD_TESTING)
    return()
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tamu_test_pch.cpp CONTENT "")
add_library(tamu_test_pch OBJECT ${CMAKE_BINARY_DIR}/tamu_test_pch.cpp)
set_target_properties(tamu_test_pch PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
target_link_libraries(tamu_test_pch PRIVATE Qt6::Test Qt6::Widgets)
target_precompile_headers(tamu_test_pch PRIVATE
    <QTest> <QApplication> <QDir> <QFile> <QFileInfo> <QLabel> <QLineEdit> <QMessageBox>
    <QPushButton> <QSignalSpy> <QTemporaryDir> <QTimer> <algorithm> <functional> <memory>)

# tamu_add_test_helper(name source LIBS lib ...)
# A program that tests start, built beside them.
function(tamu_add_test_helper name source)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endfunction()

# tamu_add_test(name SOURCES a.cpp ... LIBS lib ... [CORE] [HELPER program])
# One QtTest executable registered with ctest. Widget tests run on the offscreen platform. CORE:
# the test uses Qt Core alone (the store's tests); the others are built with Qt Widgets. HELPER:
# a program of tamu_add_test_helper, whose path the test gets in the environment variable
# TAMU_TEST_HELPER (a path compiled in would differ in every clone and miss the compiler cache).
function(tamu_add_test name)
    cmake_parse_arguments(ARG "CORE" "HELPER" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
    if(NOT ARG_CORE)
        target_link_libraries(${name} PRIVATE Qt6::Widgets)
        target_precompile_headers(${name} REUSE_FROM tamu_test_pch)
    endif()
    set(environment QT_QPA_PLATFORM=offscreen)
    if(ARG_HELPER)
        add_dependencies(${name} ${ARG_HELPER})
        list(APPEND environment "TAMU_TEST_HELPER=$<TARGET_FILE:${ARG_HELPER}>")
    endif()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" LABELS "unit")
endfunction()
