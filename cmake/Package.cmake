# The Debian package, from the same install rules as `cmake --install`:
#   cpack -G DEB --config build/CPackConfig.cmake -B build  ->  build/orvane-vrell_1.0.0-1_amd64.deb
# Installed under /usr, stripped, its run-time dependencies worked out from the binaries by
# dpkg-shlibdeps (dpkg-dev); lintian judges it (.ci/extra/60-package.sh).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane-vrell)
set(CPACK_PACKAGE_VENDOR Orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Every file of the package goes under its prefix: an absolute destination left in the cache
# (a per-user VRELL_LV2_INSTALL_DIR such as ~/.lv2) stops cpack instead of shipping that path.
set(CPACK_ERROR_ON_ABSOLUTE_INSTALL_DESTINATION ON)
set(CPACK_PACKAGE_CONTACT "Orvane <vrell@orvane.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "envelope-following sine oscillator audio effect")
# Lines as the control file shows them (under 80 columns); CPack indents them.
set(CPACK_PACKAGE_DESCRIPTION
"Orvane Vrell follows the loudness of its input and plays a sine-based
oscillator from it: pure (a sine), ring (the product of two sines) or phase
(a phase-modulated sine), blended with the dry signal, with its own
graphical editor.

This package holds the effect as LV2 plug-ins (mono, mono to stereo and
stereo) with the editor as an X11 UI, for LV2 hosts such as Ardour, Carla or
jalv, and vrell, a command-line host that renders audio files through the
effect, validates it, handles its presets, renders a demo, shows the editor
and plays the effect live as a JACK client (also on PipeWire's JACK server).")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# vrell live needs a JACK server to talk to; either one serves, and rendering needs neither.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2 | pipewire-jack")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://orvane.com/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The editor draws its text in Open Sans when Gill Sans is absent (the platform's font lookup);
# fontconfig does not link it, so dpkg-shlibdeps cannot find it. Appended to by shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-open-sans")
# dpkg-shlibdeps finds the private frameworks through the binaries' $ORIGIN run paths in the
# staged tree; they add no dependency of their own.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
