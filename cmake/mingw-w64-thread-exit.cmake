# Read by CMake after its platform files, for C++ (see mingw-w64-x86_64.cmake): links
# windows/thread_exit.cpp, as compiled by windows/deps.sh, into every C++ program and DLL.
set(CMAKE_CXX_STANDARD_LIBRARIES
    "${CMAKE_CXX_STANDARD_LIBRARIES_INIT} \"${QRPICTURE_WINDOWS_PREFIX}/lib/thread_exit.o\"")
