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

# Plays two WMF files with PlayMetaFile and compares their pixels: the
# Windows suite's check that the reader form draws as the host's form.
add_executable(quill_tif_play_metafile ${CMAKE_SOURCE_DIR}/tests/windows/play_metafile.c)
target_compile_options(quill_tif_play_metafile PRIVATE -Wall -Wextra -Werror)
target_link_libraries(quill_tif_play_metafile PRIVATE gdi32)
target_link_options(quill_tif_play_metafile PRIVATE -static-libgcc)

# Loads the real module, points its GDI and file/heap imports at counting
# wrappers and raises access violations inside it, call by call; the module
# itself carries no hook.
add_executable(quill_tif_fault_test ${CMAKE_SOURCE_DIR}/tests/windows/fault_test.cpp)
target_include_directories(quill_tif_fault_test PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(quill_tif_fault_test PRIVATE ${QUILL_WARNINGS})
target_link_libraries(quill_tif_fault_test PRIVATE gdi32 user32)
target_link_options(quill_tif_fault_test PRIVATE ${QUILL_WINDOWS_STATIC_LINK})

# VERSIONINFO of a module or program from cmake/version.rc.in: the project's
# version, the product, the file's description and the licence.
enable_language(RC)
function(quill_version_resource target filename description filetype)
  set(QUILL_RC_FILENAME ${filename})
  set(QUILL_RC_DESCRIPTION ${description})
  set(QUILL_RC_FILETYPE ${filetype})
  get_filename_component(QUILL_RC_INTERNAL ${filename} NAME_WE)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_BINARY_DIR}/${target}_version.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/${target}_version.rc)
endfunction()
quill_version_resource(quill_tif_flt quill_tif.flt "TIFF import filter" VFT_DLL)

# The import library, libquill_tif.dll.a, is for hosts that link rather than
# load; it names quill_tif.flt (the LIBRARY line of the .def).
set_target_properties(quill_tif_flt PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

# The smallest host, as a host developer builds it: C89, the public header
# only, the module loaded at run time.
add_executable(load_filter ${CMAKE_SOURCE_DIR}/examples/load_filter.c)
target_include_directories(load_filter PRIVATE ${CMAKE_SOURCE_DIR}/include)
set_target_properties(load_filter PROPERTIES C_STANDARD 90 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(load_filter PRIVATE -Wall -Wextra -Werror -pedantic-errors)
target_link_libraries(load_filter PRIVATE gdi32 user32)
target_link_options(load_filter PRIVATE -static-libgcc)

# Reads the version resources back with GetFileVersionInfoW, as Windows' file
# properties do (scripts/test.d/25-packages).
add_executable(quill_tif_version_probe ${CMAKE_SOURCE_DIR}/tests/windows/version_probe.c)
target_compile_options(quill_tif_version_probe PRIVATE -Wall -Wextra -Werror)
target_link_libraries(quill_tif_version_probe PRIVATE version)
target_link_options(quill_tif_version_probe PRIVATE -static-libgcc -municode)

# The package (scripts/package): bin/ the module beside quill-tif.exe, where the
# program looks for it; include/ the header; lib/ the import library and the
# .def; examples/ the example's source; the guide and the licence at the top
# (host/CMakeLists.txt).
install(FILES $<TARGET_FILE:quill_tif_flt> DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/include/quill_tif.h DESTINATION include)
install(FILES $<TARGET_LINKER_FILE:quill_tif_flt> ${CMAKE_SOURCE_DIR}/filter/quill_tif.def DESTINATION lib)
install(FILES ${CMAKE_SOURCE_DIR}/examples/load_filter.c DESTINATION examples)
