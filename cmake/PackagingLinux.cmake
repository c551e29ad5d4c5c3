# The .deb for Debian 12: the program, its desktop entry and icon. The
# libraries it links are found by dpkg-shlibdeps; what it only loads at run
# time is named by hand below.

# Debian's libraries live where the loader looks anyway.
set_target_properties(kvirl PROPERTIES INSTALL_RPATH "")
install(TARGETS kvirl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/kvirl.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/assets/images/kvirl_logo.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
    RENAME kvirl.png)

set(CPACK_GENERATOR "DEB")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so invisible to dpkg-shlibdeps: the SQLite driver of the
# link database, the WebP reader, libsecret (QtKeychain opens it on demand to
# reach the Secret Service), and xdg-utils, which the sign-in uses to ask for
# and open the Telegram link.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6sql6-sqlite, qt6-image-formats-plugins, libsecret-1-0, xdg-utils")
# Without a Secret Service or KWallet the access token has nowhere to go and
# signing in fails; the emoji in the dialogs want a colour emoji font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager | keepassxc, fonts-noto-color-emoji")
