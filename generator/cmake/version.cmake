# The library's version header, generated into QRPIC_GENERATED_INCLUDE_DIR. The version is the
# project's, from the project() call of the top CMakeLists.txt, also where the build starts
# elsewhere (the generator alone, the fuzzer, the Windows picture tool).
if(NOT DEFINED QRPIC_VERSION)
  file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../../CMakeLists.txt _qrpic_project
       REGEX "^project\\(qrpicture VERSION [0-9]+\\.[0-9]+")
  if(NOT _qrpic_project MATCHES "VERSION (([0-9]+)\\.([0-9]+)(\\.[0-9]+)*)")
    message(FATAL_ERROR "No project(qrpicture VERSION ...) in the top CMakeLists.txt")
  endif()
  set(QRPIC_VERSION ${CMAKE_MATCH_1})
  set(QRPIC_VERSION_MAJOR ${CMAKE_MATCH_2})
  set(QRPIC_VERSION_MINOR ${CMAKE_MATCH_3})
endif()
set(QRPIC_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/../include/qrpic/version.h.in
               ${QRPIC_GENERATED_INCLUDE_DIR}/qrpic/version.h @ONLY)
