# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix).
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The Windows builds of Tcl/Tk, qrcodegen and zxing-cpp come from windows/deps.sh, which
# installs them into one prefix inside its cache. That prefix is found in this order:
# -DQRPICTURE_WINDOWS_PREFIX=..., $QRPICTURE_WINDOWS_PREFIX, $QRPICTURE_WINDOWS_CACHE/prefix,
# ${XDG_CACHE_HOME:-$HOME/.cache}/qrpicture-windows/prefix.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
# The -posix compilers, not the default win32-thread ones: only these have std::thread,
# std::async and std::mutex.
find_program(CMAKE_C_COMPILER NAMES ${_triple}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_triple}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_triple}-windres REQUIRED)
find_program(CMAKE_AR NAMES ${_triple}-gcc-ar-posix ${_triple}-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES ${_triple}-gcc-ranlib-posix ${_triple}-ranlib REQUIRED)

if(NOT QRPICTURE_WINDOWS_PREFIX)
  if(DEFINED ENV{QRPICTURE_WINDOWS_PREFIX})
    set(QRPICTURE_WINDOWS_PREFIX "$ENV{QRPICTURE_WINDOWS_PREFIX}")
  elseif(DEFINED ENV{QRPICTURE_WINDOWS_CACHE})
    set(QRPICTURE_WINDOWS_PREFIX "$ENV{QRPICTURE_WINDOWS_CACHE}/prefix")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(QRPICTURE_WINDOWS_PREFIX "$ENV{XDG_CACHE_HOME}/qrpicture-windows/prefix")
  else()
    set(QRPICTURE_WINDOWS_PREFIX "$ENV{HOME}/.cache/qrpicture-windows/prefix")
  endif()
endif()
set(QRPICTURE_WINDOWS_PREFIX "${QRPICTURE_WINDOWS_PREFIX}" CACHE PATH
    "Prefix that windows/deps.sh installed the Windows libraries into")
# try_compile() projects read this file again without the cache; hand the prefix on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QRPICTURE_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple} "${QRPICTURE_WINDOWS_PREFIX}")
set(CMAKE_PREFIX_PATH "${QRPICTURE_WINDOWS_PREFIX}")
# Programs (tclsh, pkg-config) run on this machine; libraries and headers must be Windows ones.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg_check_modules() must see the Windows .pc files only, never the Linux ones in /usr.
# Their paths are absolute, so no sysroot is prepended.
set(ENV{PKG_CONFIG_LIBDIR} "${QRPICTURE_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# No libgcc, libstdc++ or winpthread DLLs to ship: -static links the compiler's runtime into
# each exe and DLL. It makes `-lNAME` find only static archives, which is fine for CMake targets
# (pkg_check_modules and find_library hand the linker full paths, import libraries included)
# and for the Windows system libraries (their import libraries are named libNAME.a).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# With this runtime a thread_local object with a destructor crashes the thread that ends with it
# (windows/thread_exit.cpp says why). The object that deps.sh compiles from there goes into every
# C++ program and DLL, after the Windows libraries that CMake links by default, which are known
# only once its platform files have run: then it reads mingw-w64-thread-exit.cmake. Where deps.sh
# has not run yet (tests/windows/dump builds without its libraries) there is none to add.
if(EXISTS "${QRPICTURE_WINDOWS_PREFIX}/lib/thread_exit.o")
  set(CMAKE_USER_MAKE_RULES_OVERRIDE_CXX "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-thread-exit.cmake")
endif()

# Lets ctest and try_run() start the Windows programs through Wine, where it is installed.
find_program(_wine NAMES wine wine64 PATHS /usr/lib/wine)
if(_wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${_wine}")
endif()
