# The "Memo" and "BMP" commands' widget tests; included from this folder's CMakeLists.txt.
tamu_add_test(tst_commands GUI SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_commands.cpp LIBS tamuclocklib)
