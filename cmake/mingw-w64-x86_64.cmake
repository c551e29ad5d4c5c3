# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 GCC (the POSIX
# thread model, which std::thread, std::mutex and Qt need).
#
# Libraries are looked for in KVIRL_WINDOWS_PREFIX only (scripts/windows-cross
# fills it), never in the build machine's /usr; programs that run during the
# build (moc, rcc, uic) come from the build machine's Qt, through QT_HOST_PATH.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(KVIRL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KVIRL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KVIRL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KVIRL_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${KVIRL_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KVIRL_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# The prefix holding the cross-built libraries: from the cache variable when
# given, else from the environment (try_compile projects see only the latter).
if(NOT KVIRL_WINDOWS_PREFIX AND DEFINED ENV{KVIRL_WINDOWS_PREFIX})
    set(KVIRL_WINDOWS_PREFIX "$ENV{KVIRL_WINDOWS_PREFIX}")
endif()
if(NOT KVIRL_WINDOWS_PREFIX)
    message(FATAL_ERROR "KVIRL_WINDOWS_PREFIX is not set: the folder holding the cross-built "
        "libraries (scripts/windows-cross build prints it)")
endif()
set(KVIRL_WINDOWS_PREFIX "${KVIRL_WINDOWS_PREFIX}" CACHE PATH "Cross-built Windows libraries")
set(ENV{KVIRL_WINDOWS_PREFIX} "${KVIRL_WINDOWS_PREFIX}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KVIRL_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH "${KVIRL_WINDOWS_PREFIX}" "/usr/${KVIRL_MINGW_TRIPLET}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config, where a library only ships a .pc file, sees the prefix alone.
set(ENV{PKG_CONFIG_LIBDIR} "${KVIRL_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The tools Qt runs while building: the build machine's Qt of the same version.
# Debian keeps its CMake packages under a multiarch folder, where Qt would not
# look by itself.
if(NOT QT_HOST_PATH)
    set(QT_HOST_PATH "/usr" CACHE PATH "Qt for the build machine")
endif()
if(NOT QT_HOST_PATH_CMAKE_DIR)
    file(GLOB kvirl_host_info "${QT_HOST_PATH}/lib/*/cmake/Qt6HostInfo" "${QT_HOST_PATH}/lib/cmake/Qt6HostInfo")
    if(kvirl_host_info)
        list(GET kvirl_host_info 0 kvirl_host_info)
        get_filename_component(kvirl_host_cmake_dir "${kvirl_host_info}" DIRECTORY)
        set(QT_HOST_PATH_CMAKE_DIR "${kvirl_host_cmake_dir}" CACHE PATH "CMake packages of the build machine's Qt")
    endif()
endif()
