# Windows side: the filter's exception guard. The module quill_tif.flt and the
# host quill-tif.exe are added here as well.
target_sources(quill_tif_core PRIVATE ${CMAKE_SOURCE_DIR}/filter/guard_portable.cpp)
