# Each program's own version: its --version and, for the clock, its About dialog. The package,
# the user commands and the manual pages carry the clock's, which is the project's.
set(TAMU_VERSION_Tamuclock ${PROJECT_VERSION})
set(TAMU_VERSION_Tamunote 4.00)
set(TAMU_VERSION_Tamupict 4.00)
set(TAMU_VERSION_Reset 1.00)

# tamu_add_program(name LIBRARY lib)
# One of the four programs: main.cpp of the calling folder over the library its tests link too,
# told its version as TAMU_PROGRAM_VERSION.
function(tamu_add_program name)
    cmake_parse_arguments(ARG "" "LIBRARY" "" ${ARGN})
    if(NOT DEFINED TAMU_VERSION_${name})
        message(FATAL_ERROR "no version for the program ${name}")
    endif()
    qt_add_executable(${name} main.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARY})
    target_compile_definitions(${name} PRIVATE TAMU_PROGRAM_VERSION="${TAMU_VERSION_${name}}")
endfunction()
