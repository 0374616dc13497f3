# The Debian package: `cpack -G DEB` (or the package target) in the build directory makes
# vigla_<version>_<arch>.deb from the install rules, installed under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vigla)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Team Vigla")
# VIGLA_MAINTAINER (data/CMakeLists.txt) names the maintainer here and in the changelog alike.
set(CPACK_PACKAGE_CONTACT "${VIGLA_MAINTAINER}")
# VIGLA_HOMEPAGE (data/CMakeLists.txt): no Homepage field without a real address.
if(VIGLA_HOMEPAGE)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VIGLA_HOMEPAGE}")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop reminder - promemoria da scrivania")
# One paragraph in English, one in Italian; dpkg shows the lines as they are, so they are kept short.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "A one-window desktop reminder with an Italian interface: at the time and"
       "date set it brings its window back with the message, and it can play a"
       "sound and start a program."
       ""
       "Un promemoria da scrivania in una sola finestra: all'ora e alla data"
       "stabilite la finestra ricompare con il messaggio, e può suonare e avviare"
       "un programma.")
set(CPACK_STRIP_FILES ON)
# A stripped program still carries the compiler's name and version in .comment, which Debian's own
# strip takes out as well.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vigla\"
                        COMMAND_ERROR_IS_FATAL ANY)
    endif()
")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from dpkg-shlibdeps. Qt loads its X11 platform plugin at run time, where
# dpkg-shlibdeps cannot see it, so that package is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The window's font, and a sound server for the ding; the reminder works without either.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2, qt6-translations-l10n, pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
