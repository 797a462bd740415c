# Windows side: the structured-exception guard (built with clang, which has
# __try/__except for the mingw-w64 target), the module quill_tif.flt with its
# exports by name and ordinal, and the guard's Windows test program.
# The module, the host program and the test programs land side by side, so that
# quill-tif.exe finds quill_tif.flt beside itself.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

find_program(QUILL_CLANG NAMES clang clang-14)
if(NOT QUILL_CLANG)
  message(FATAL_ERROR "The Windows build needs clang for the exception guard (apt-get install clang)")
endif()
set(QUILL_MINGW_SYSROOT /usr/x86_64-w64-mingw32)

set(QUILL_GUARD_OBJECT ${CMAKE_BINARY_DIR}/guard_seh.obj)
add_custom_command(
  OUTPUT ${QUILL_GUARD_OBJECT}
  COMMAND ${QUILL_CLANG} --target=x86_64-w64-windows-gnu -fms-extensions --sysroot=${QUILL_MINGW_SYSROOT}
          -I${CMAKE_SOURCE_DIR} -O2 -Wall -Wextra -Werror
          -c ${CMAKE_SOURCE_DIR}/filter/guard_seh.c -o ${QUILL_GUARD_OBJECT}
  DEPENDS ${CMAKE_SOURCE_DIR}/filter/guard_seh.c ${CMAKE_SOURCE_DIR}/filter/guard.h
  COMMENT "Exception guard (clang, structured exception handling)")
set_source_files_properties(${QUILL_GUARD_OBJECT} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
target_sources(quill_tif_core PRIVATE ${QUILL_GUARD_OBJECT})

# Only system DLLs may be imported: the C++ runtime and libgcc are linked in.
set(QUILL_WINDOWS_STATIC_LINK -static -static-libgcc -static-libstdc++)

add_library(quill_tif_flt SHARED ${CMAKE_SOURCE_DIR}/filter/quill_tif.def)
target_link_libraries(quill_tif_flt PRIVATE -Wl,--whole-archive quill_tif_core -Wl,--no-whole-archive gdi32 user32)
target_link_options(quill_tif_flt PRIVATE ${QUILL_WINDOWS_STATIC_LINK})
set_target_properties(quill_tif_flt PROPERTIES PREFIX "" OUTPUT_NAME quill_tif SUFFIX ".flt"
                                               LINKER_LANGUAGE CXX)

add_executable(quill_tif_guard_test ${CMAKE_SOURCE_DIR}/tests/windows/guard_test.cpp ${QUILL_GUARD_OBJECT})
target_include_directories(quill_tif_guard_test PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(quill_tif_guard_test PRIVATE ${QUILL_WINDOWS_STATIC_LINK})

# Records the band output's GDI calls into memory metafiles and prints a hash
# per case; the suite diffs its output under Wine with the native build's.
add_executable(quill_tif_gdi_probe ${CMAKE_SOURCE_DIR}/tests/windows/gdi_probe.cpp)
target_compile_options(quill_tif_gdi_probe PRIVATE ${QUILL_WARNINGS})
target_link_libraries(quill_tif_gdi_probe PRIVATE gdi32 user32)
target_link_options(quill_tif_gdi_probe PRIVATE ${QUILL_WINDOWS_STATIC_LINK})

# Loads the real module, points its GDI and file/heap imports at counting
# wrappers and raises access violations inside it, call by call; the module
# itself carries no hook.
add_executable(quill_tif_fault_test ${CMAKE_SOURCE_DIR}/tests/windows/fault_test.cpp)
target_include_directories(quill_tif_fault_test PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(quill_tif_fault_test PRIVATE ${QUILL_WARNINGS})
target_link_libraries(quill_tif_fault_test PRIVATE gdi32 user32)
target_link_options(quill_tif_fault_test PRIVATE ${QUILL_WINDOWS_STATIC_LINK})

# The package holds the module beside quill-tif.exe (host/CMakeLists.txt), where
# the program looks for it; its import library stays out.
install(FILES $<TARGET_FILE:quill_tif_flt> DESTINATION .)
