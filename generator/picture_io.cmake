# The picture file layer (src/picture_io.h) with the Image type it fills, as a library of its
# own: the generator links it, and so do the tools that compare its two implementations, which
# build for Windows without the generator's other libraries. Picture files go through the
# platform's own image library: the Windows Imaging Component on Windows, with WebP through
# libwebp and JPEG's EXIF orientation read by our own code; elsewhere libvips, with BMP through
# our own guarded reader and WebP animations through libwebp's own decoder. GIF goes through our
# own encoder on both (the including project finds PkgConfig::WEBPMUX, PkgConfig::WEBPDEMUX,
# PkgConfig::IMAGEQUANT and Threads, and PkgConfig::VIPS and STB_INCLUDE_DIR outside Windows).
set(_qrpic_io_dir ${CMAKE_CURRENT_LIST_DIR})
include(${_qrpic_io_dir}/cmake/version.cmake)
# Objects, which the generator's static and shared libraries take whole.
add_library(qrpic_io OBJECT
  ${_qrpic_io_dir}/src/cover_geometry.cpp
  ${_qrpic_io_dir}/src/gif_encoder.cpp
  ${_qrpic_io_dir}/src/gif_writer.cpp
  ${_qrpic_io_dir}/src/image.cpp
  ${_qrpic_io_dir}/src/memory_budget.cpp
  ${_qrpic_io_dir}/src/webp_animation.cpp)
target_include_directories(qrpic_io
  PUBLIC ${_qrpic_io_dir}/include ${QRPIC_GENERATED_INCLUDE_DIR}
  PRIVATE ${_qrpic_io_dir}/src)
set_target_properties(qrpic_io PROPERTIES POSITION_INDEPENDENT_CODE ON
                      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(qrpic_io PRIVATE PkgConfig::IMAGEQUANT PkgConfig::WEBPMUX
                               PkgConfig::WEBPDEMUX Threads::Threads)
if(WIN32)
  target_sources(qrpic_io PRIVATE
    ${_qrpic_io_dir}/src/picture_io_wic.cpp
    ${_qrpic_io_dir}/src/picture_metadata.cpp)
  target_link_libraries(qrpic_io PUBLIC windowscodecs ole32 oleaut32 uuid shlwapi)
else()
  target_sources(qrpic_io PRIVATE
    ${_qrpic_io_dir}/src/bmp.cpp
    ${_qrpic_io_dir}/src/heif_check.cpp
    ${_qrpic_io_dir}/src/picture_io_vips.cpp
    ${_qrpic_io_dir}/src/vips_session.cpp)
  target_include_directories(qrpic_io PRIVATE ${STB_INCLUDE_DIR})
  target_link_libraries(qrpic_io PUBLIC PkgConfig::VIPS)
endif()
