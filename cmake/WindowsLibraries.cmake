# TurboJPEG and libjpeg, Exiv2 and LittleCMS on Windows. There is no
# pkg-config there; all three come from vcpkg (packaging/windows/vcpkg.json)
# with their own CMake packages. The targets the rest of the build links,
# PkgConfig::TurboJpeg, PkgConfig::Jpeg, PkgConfig::Exiv2 and
# PkgConfig::Lcms2, are made here to stand for them, so nothing else needs to
# know where a library came from.

find_package(libjpeg-turbo CONFIG REQUIRED)
# A library of that package, shared or static as vcpkg built it: TurboJPEG,
# and libjpeg's own interface beside it for decoding part of a picture.
function(kvirl_jpeg_library alias library)
    add_library(${alias} INTERFACE IMPORTED)
    if(TARGET libjpeg-turbo::${library})
        target_link_libraries(${alias} INTERFACE libjpeg-turbo::${library})
    else()
        target_link_libraries(${alias} INTERFACE libjpeg-turbo::${library}-static)
    endif()
endfunction()
kvirl_jpeg_library(PkgConfig::TurboJpeg turbojpeg)
kvirl_jpeg_library(PkgConfig::Jpeg jpeg)

# The code is written against the Exiv2 0.27 interface (Image::AutoPtr,
# DataBuf::pData_), which 0.28 removed; vcpkg.json holds it at 0.27.
find_package(exiv2 CONFIG REQUIRED)
if(exiv2_VERSION AND exiv2_VERSION VERSION_GREATER_EQUAL 0.28)
    message(FATAL_ERROR "Exiv2 ${exiv2_VERSION} found; the program needs 0.27.x (see packaging/windows/vcpkg.json)")
endif()
add_library(PkgConfig::Exiv2 INTERFACE IMPORTED)
if(TARGET Exiv2::exiv2lib)
    target_link_libraries(PkgConfig::Exiv2 INTERFACE Exiv2::exiv2lib)
else()
    target_link_libraries(PkgConfig::Exiv2 INTERFACE exiv2lib)
endif()
# Exiv2 0.27's headers still name std::auto_ptr, which the MSVC library
# leaves out in C++17 and later unless asked for.
target_compile_definitions(PkgConfig::Exiv2 INTERFACE _HAS_AUTO_PTR_ETC=1)

find_package(lcms2 CONFIG REQUIRED)
add_library(PkgConfig::Lcms2 INTERFACE IMPORTED)
target_link_libraries(PkgConfig::Lcms2 INTERFACE lcms2::lcms2)
