# The generator's two lowest layers, as object libraries of their own: the generator links
# them, and so do the tools that compare the two picture layers, which build for Windows without
# the generator's other parts (the including project finds PkgConfig::WEBPMUX,
# PkgConfig::WEBPDEMUX, PkgConfig::IMAGEQUANT and Threads, and PkgConfig::VIPS and
# STB_INCLUDE_DIR outside Windows).
#
#   qrpic_core  src/core: the pixel types' helpers, the crop geometry, parallel loops; no
#               platform library
#   qrpic_io    src/io: picture files, through the platform's own image library (src/io/wic:
#               the Windows Imaging Component, with WebP through libwebp and JPEG's EXIF
#               orientation read by our own code; src/io/vips elsewhere: libvips, with BMP
#               through our own guarded reader and WebP animations through libwebp's own
#               decoder), GIF through our own encoder on both, the memory budget, the output file
set(_qrpic_dir ${CMAKE_CURRENT_LIST_DIR})
include(${_qrpic_dir}/cmake/version.cmake)

# qrpic_layer(NAME FOLDER SOURCES...): the objects of src/FOLDER, whose headers its users
# include; the generator's static and shared libraries take them whole.
function(qrpic_layer name folder)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PUBLIC ${_qrpic_dir}/src/${folder})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

qrpic_layer(qrpic_core core
  ${_qrpic_dir}/src/core/colour.cpp
  ${_qrpic_dir}/src/core/cover_geometry.cpp
  ${_qrpic_dir}/src/core/image.cpp)
target_include_directories(qrpic_core PUBLIC ${_qrpic_dir}/include ${QRPIC_GENERATED_INCLUDE_DIR})

qrpic_layer(qrpic_io io
  ${_qrpic_dir}/src/io/gif_encoder.cpp
  ${_qrpic_dir}/src/io/gif_writer.cpp
  ${_qrpic_dir}/src/io/memory_budget.cpp
  ${_qrpic_dir}/src/io/output_file.cpp
  ${_qrpic_dir}/src/io/vector_pdf.cpp
  ${_qrpic_dir}/src/io/vector_svg.cpp
  ${_qrpic_dir}/src/io/webp_animation.cpp)
target_link_libraries(qrpic_io PUBLIC qrpic_core
                               PRIVATE PkgConfig::IMAGEQUANT PkgConfig::WEBPMUX
                                       PkgConfig::WEBPDEMUX Threads::Threads)
if(WIN32)
  target_sources(qrpic_io PRIVATE
    ${_qrpic_dir}/src/io/wic/caption_wic.cpp
    ${_qrpic_dir}/src/io/wic/picture_read_wic.cpp
    ${_qrpic_dir}/src/io/wic/picture_write_wic.cpp
    ${_qrpic_dir}/src/io/wic/picture_metadata.cpp)
  target_include_directories(qrpic_io PUBLIC ${_qrpic_dir}/src/io/wic)
  target_link_libraries(qrpic_io PUBLIC windowscodecs ole32 oleaut32 uuid shlwapi)
else()
  target_sources(qrpic_io PRIVATE
    ${_qrpic_dir}/src/io/vips/bmp.cpp
    ${_qrpic_dir}/src/io/vips/caption_vips.cpp
    ${_qrpic_dir}/src/io/vips/heif_check.cpp
    ${_qrpic_dir}/src/io/vips/picture_read_vips.cpp
    ${_qrpic_dir}/src/io/vips/picture_write_vips.cpp
    ${_qrpic_dir}/src/io/vips/vips_session.cpp)
  target_include_directories(qrpic_io PUBLIC ${_qrpic_dir}/src/io/vips PRIVATE ${STB_INCLUDE_DIR})
  target_link_libraries(qrpic_io PUBLIC PkgConfig::VIPS PRIVATE PkgConfig::GMODULE)
endif()
