# The libraries the generator builds on, found once for whichever project includes this first:
# the whole program's, or the generator's own (cmake -S generator).
#
# Windows reads and writes picture files with its own imaging component instead, and WebP with
# libwebp, which it lacks. GIF palettes come from libimagequant on both, and WebP animations are
# put together by libwebpmux and read by libwebpdemux on both.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# qrpic_find(PREFIX MODULE): the pkg-config module MODULE as PkgConfig::PREFIX, required.
macro(qrpic_find prefix module)
  if(NOT TARGET PkgConfig::${prefix})
    pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  endif()
endmacro()

qrpic_find(WEBPMUX libwebpmux)
qrpic_find(WEBPDEMUX libwebpdemux)
qrpic_find(IMAGEQUANT imagequant)
qrpic_find(QRCODEGEN qrcodegencpp)
if(NOT WIN32)
  qrpic_find(VIPS vips-cpp)
  # libvips's HEIF module is opened through GModule (vips_session.cpp).
  qrpic_find(GMODULE gmodule-no-export-2.0)
  # stb_image's BMP decoder, compiled into the generator from its header alone (Windows reads
  # BMP with its imaging component).
  find_path(STB_INCLUDE_DIR stb/stb_image.h)
  if(NOT STB_INCLUDE_DIR)
    message(FATAL_ERROR "The generator needs stb_image (Debian: libstb-dev)")
  endif()
endif()
# The generator reads its pictures back with zbar, and with zxing-cpp as well wherever the target
# has it.
if(NOT TARGET PkgConfig::ZXING)
  pkg_check_modules(ZXING QUIET IMPORTED_TARGET GLOBAL zxing)
endif()
if(NOT TARGET PkgConfig::ZBAR)
  pkg_check_modules(ZBAR QUIET IMPORTED_TARGET GLOBAL zbar)
endif()
if(NOT ZBAR_FOUND)
  message(FATAL_ERROR "The generator needs zbar to read its pictures back (Debian: libzbar-dev)")
endif()
