# Windows: the program with its icon and version resource, everything it loads
# beside it in the install folder, and an NSIS installer with Start-menu
# shortcut and uninstaller.
#
# Install layout (what windeployqt expects of a GNUInstallDirs layout):
#   bin/kvirl.exe, bin/qt.conf, bin/*.dll    the program and every DLL it loads
#   plugins/<kind>/*.dll                     Qt's plugins: platform, styles,
#                                            image formats, SQLite driver, TLS

# A window program: no console opens beside it. Its log still reaches
# standard output when that is redirected (kvirl.exe > kvirl.log).
set_target_properties(kvirl PROPERTIES WIN32_EXECUTABLE TRUE)

# The icon, made from assets/images/kvirl_logo.png by scripts/make-ico. The
# version resource names the company and product that the program's own
# organisation and application names repeat (src/app/main.cpp); together they
# make the data folder %APPDATA%\Vornel\kvirl.
set(KVIRL_ICON_FILE "${PROJECT_SOURCE_DIR}/packaging/windows/kvirl.ico")
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/kvirl.rc.in
    ${CMAKE_CURRENT_BINARY_DIR}/packaging/kvirl.rc @ONLY)
target_sources(kvirl PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/packaging/kvirl.rc)

install(TARGETS kvirl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The Visual C++ runtime beside the program, so that no separate
# redistributable has to be installed first. It goes in before the libraries
# are gathered below, which then find it in place.
set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${CMAKE_INSTALL_BINDIR})
include(InstallRequiredSystemLibraries)

# Qt's own DLLs and plugins, and qt.conf, by windeployqt at install time. The
# compiler runtime is the one above, not windeployqt's redistributable
# installer; the program's texts are its own, so Qt's translations stay out.
if(Qt6_VERSION VERSION_GREATER_EQUAL 6.5)
    qt_generate_deploy_app_script(TARGET kvirl OUTPUT_SCRIPT kvirl_deploy_qt
        NO_TRANSLATIONS NO_COMPILER_RUNTIME)
else()
    qt_generate_deploy_app_script(TARGET kvirl FILENAME_VARIABLE kvirl_deploy_qt)
endif()
install(SCRIPT ${kvirl_deploy_qt})

# windeployqt copies Qt's DLLs only. Everything else the program and the
# deployed plugins load — QtKeychain, QCoro, TurboJPEG, Exiv2 and what they
# and Qt's DLLs and plugins pull in (zlib, libpng, libwebp, sqlite3, ...) — is
# found by reading their imports, in the folders the libraries came from.
set(kvirl_library_dirs "")
foreach(library IN ITEMS Qt6::Core qt6keychain QCoro6::Core QCoro6::Network
        libjpeg-turbo::turbojpeg Exiv2::exiv2lib exiv2lib)
    if(TARGET ${library})
        get_target_property(type ${library} TYPE)
        if(type STREQUAL "SHARED_LIBRARY")
            list(APPEND kvirl_library_dirs "$<TARGET_FILE_DIR:${library}>")
        endif()
    endif()
endforeach()
if(DEFINED VCPKG_INSTALLED_DIR AND DEFINED VCPKG_TARGET_TRIPLET)
    list(APPEND kvirl_library_dirs
        "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}$<$<CONFIG:Debug>:/debug>/bin")
endif()
install(CODE "
    set(KVIRL_DEPLOY_BIN_DIR \"${CMAKE_INSTALL_BINDIR}\")
    set(KVIRL_DEPLOY_EXECUTABLE \"$<TARGET_FILE_NAME:kvirl>\")
    set(KVIRL_LIBRARY_DIRS \"${kvirl_library_dirs}\")
    include(\"${CMAKE_CURRENT_LIST_DIR}/DeployWindowsLibraries.cmake\")
")

# NSIS: one .exe that installs into Program Files, adds the Start-menu
# shortcut and an entry in "Apps & features" with an uninstaller. NSIS 3.07
# or later builds Unicode installers, so the Russian names show as written.
set(CPACK_GENERATOR "NSIS")
set(CPACK_PACKAGE_FILE_NAME "kvirl-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "kvirl")
set(CPACK_NSIS_PACKAGE_NAME "квирл")
set(CPACK_NSIS_DISPLAY_NAME "квирл")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_MUI_ICON "${KVIRL_ICON_FILE}")
set(CPACK_NSIS_MUI_UNIICON "${KVIRL_ICON_FILE}")
set(CPACK_NSIS_INSTALLED_ICON_NAME "${CMAKE_INSTALL_BINDIR}\\\\kvirl.exe")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY "${CMAKE_INSTALL_BINDIR}")
# Executable name and shortcut text, in pairs: the Start-menu shortcut.
set(CPACK_PACKAGE_EXECUTABLES "kvirl" "квирл")
# One "Apps & features" entry whatever the version, so that a new installer
# finds the old one and offers to remove it first.
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "kvirl")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
