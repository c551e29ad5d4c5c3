# What `cmake --install` puts where, and how CPack packs it: a .deb on Linux,
# an NSIS installer on Windows. Only the program goes in; the stand-in
# backend, the tools and the tests stay out.

set(CPACK_PACKAGE_NAME "kvirl")
set(CPACK_PACKAGE_VENDOR "Vornel")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Delivery of event photos to customer orders")
set(CPACK_PACKAGE_DESCRIPTION "A desktop tool for event photographers: link the photos \
of a folder to customer orders, upload them with watermarked demo copies and \
register them at the backend, which notifies the customers.")
set(KVIRL_PACKAGE_CONTACT "Vornel <support@vornel.invalid>" CACHE STRING
    "Maintainer named in the packages (name and e-mail address)")
set(CPACK_PACKAGE_CONTACT "${KVIRL_PACKAGE_CONTACT}")

if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/PackagingWindows.cmake)
else()
    include(${CMAKE_CURRENT_LIST_DIR}/PackagingLinux.cmake)
endif()

include(CPack)
