# The settings and About dialogs' widget tests; included from this folder's CMakeLists.txt.
tamu_add_test(tst_dialogs GUI SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dialogs.cpp LIBS tamuclocklib)
