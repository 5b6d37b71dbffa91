# Installing the library: libqrpic.so.0 and libqrpic.a, the public headers, the CMake package
# (find_package(qrpic): qrpic::qrpic, the shared library, and qrpic::qrpic_static) and the
# pkg-config file qrpic.pc.
include(CMakePackageConfigHelpers)
set(qrpic_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/qrpic)

install(TARGETS qrpic qrpic_static EXPORT qrpicTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../include/qrpic.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/../include/qrpic/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qrpic FILES_MATCHING PATTERN "*.h")
install(FILES ${QRPIC_GENERATED_INCLUDE_DIR}/qrpic/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qrpic)

# The pkg-config modules that the static library needs, as PREFIX=MODULE; the CMake package
# finds them for qrpic::qrpic_static, and qrpic.pc requires them privately.
set(qrpic_modules QRCODEGEN=qrcodegencpp IMAGEQUANT=imagequant WEBPMUX=libwebpmux
                  WEBPDEMUX=libwebpdemux VIPS=vips-cpp GMODULE=gmodule-no-export-2.0)
if(ZXING_FOUND)
  list(APPEND qrpic_modules ZXING=zxing)
endif()
list(APPEND qrpic_modules ZBAR=zbar)
set(QRPIC_PKG_CONFIG_MODULES "${qrpic_modules}")
set(QRPIC_REQUIRES_PRIVATE "")
foreach(entry IN LISTS qrpic_modules)
  string(REGEX REPLACE "^[A-Z]+=" "" module "${entry}")
  string(APPEND QRPIC_REQUIRES_PRIVATE " ${module}")
endforeach()
string(STRIP "${QRPIC_REQUIRES_PRIVATE}" QRPIC_REQUIRES_PRIVATE)

install(EXPORT qrpicTargets NAMESPACE qrpic:: DESTINATION ${qrpic_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qrpicConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/qrpicConfig.cmake INSTALL_DESTINATION ${qrpic_cmake_dir})
# 0.x versions are compatible within their major version, as the SONAME says.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/qrpicConfigVersion.cmake
  VERSION ${QRPIC_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qrpicConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/qrpicConfigVersion.cmake
        DESTINATION ${qrpic_cmake_dir})

# qrpic.pc names the prefix that the tree is installed under (cmake --install --prefix, or
# DESTDIR's /usr): it is written when installing, from the one made here.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QRPIC_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(QRPIC_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QRPIC_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(QRPIC_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(QRPIC_PC_PREFIX "@QRPIC_INSTALLED_PREFIX@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/qrpic.pc.in ${CMAKE_CURRENT_BINARY_DIR}/qrpic.pc.in
               @ONLY)
install(CODE "
  set(QRPIC_INSTALLED_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/qrpic.pc.in\"
                 \"${CMAKE_CURRENT_BINARY_DIR}/qrpic.pc\" @ONLY)")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qrpic.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
