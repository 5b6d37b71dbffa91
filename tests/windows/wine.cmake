# The Windows tests run under Wine (the CMAKE_CROSSCOMPILING_EMULATOR of the toolchain file),
# without a display, in a Wine prefix of their own that the test wine_prefix makes first.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR
          "The Windows tests run under Wine, which is not installed (Debian: wine, wine64)")
endif()

set(QRPICTURE_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
set(QRPICTURE_WINE_ENVIRONMENT
  WINEPREFIX=${QRPICTURE_WINE_PREFIX} WINEDEBUG=-all
  WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe= DISPLAY=)
# The licences that the zip and the installer ship, gathered into dist/ by scripts/build-windows.sh.
add_test(NAME licences
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/licences_test.sh ${PROJECT_BINARY_DIR}/dist
          $<BOOL:${ZXING_FOUND}>)

add_test(NAME wine_prefix
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/wine_prefix.sh ${QRPICTURE_WINE_PREFIX})
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 120)

# The program as it ships (the zip and the installer that scripts/build-windows.sh makes of
# build-windows/dist), on its own Xvfb and in a fresh Wine prefix; the Linux build's zxing_read
# reads the picture it saves.
set(QRPICTURE_LINUX_ZXING_READ "" CACHE FILEPATH
    "tests/zxing_read of a Linux build: the Windows end-to-end run reads the saved picture with it")
if(QRPICTURE_LINUX_ZXING_READ)
  set(qrpicture_package ${PROJECT_BINARY_DIR}/qrpicture-${PROJECT_VERSION})
  add_test(NAME e2e_wine
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_wine.sh ${qrpicture_package}-win64.zip
            ${PROJECT_BINARY_DIR}/dist ${QRPICTURE_LINUX_ZXING_READ})
  set_tests_properties(e2e_wine PROPERTIES TIMEOUT 300)
  add_test(NAME installer_wine
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/installer_wine.sh ${qrpicture_package}-setup.exe
            ${PROJECT_BINARY_DIR}/dist ${PROJECT_VERSION} ${QRPICTURE_LINUX_ZXING_READ})
  set_tests_properties(installer_wine PROPERTIES TIMEOUT 300)
  # The style options through the program's command line, without a display.
  add_test(NAME style_wine
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/style_wine.sh ${PROJECT_BINARY_DIR}/dist
            ${QRPICTURE_LINUX_ZXING_READ})
  set_tests_properties(style_wine PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600
                       ENVIRONMENT "${QRPICTURE_WINE_ENVIRONMENT}")
else()
  message(STATUS "No QRPICTURE_LINUX_ZXING_READ: the end-to-end run under Wine is left out")
endif()
