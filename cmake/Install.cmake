# The install rules for what no single folder owns: the frameworks and the component bundle in
# vrell's private folder, the man page, the shell completion and the documents. Included after
# every folder, so that all targets exist. The same rules make the Debian package (Package.cmake).

# The frameworks: each finds the others beside itself, here and in the LV2 bundle's copy.
set(VRELL_FRAMEWORKS AppKit QuartzCore Foundation AudioToolbox AUListener CFRunLoop CoreFoundation)
set_target_properties(${VRELL_FRAMEWORKS} PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ${VRELL_FRAMEWORKS} LIBRARY DESTINATION ${VRELL_INSTALL_FRAMEWORKS_DIR})

# The component bundle, laid out as in the build tree.
vrell_origin_path(rpath ${VRELL_INSTALL_COMPONENT_DIR}/Contents/Linux
    ${VRELL_INSTALL_FRAMEWORKS_DIR})
set_target_properties(OrvaneVrell PROPERTIES INSTALL_RPATH ${rpath})
install(TARGETS OrvaneVrell LIBRARY DESTINATION ${VRELL_INSTALL_COMPONENT_DIR}/Contents/Linux)
install(FILES ${VRELL_COMPONENT_BUNDLE}/Contents/Info.plist
    DESTINATION ${VRELL_INSTALL_COMPONENT_DIR}/Contents)

# Its view bundle: the factory finds the view's code beside itself; both find the frameworks
# of the private folder (in a host they are loaded already).
vrell_origin_path(rpath ${VRELL_INSTALL_VIEW_DIR}/Contents/Linux
    ${VRELL_INSTALL_FRAMEWORKS_DIR})
set_target_properties(vrell_view PROPERTIES INSTALL_RPATH ${rpath})
set_target_properties(OrvaneVrell_CocoaViewFactory PROPERTIES INSTALL_RPATH "$ORIGIN:${rpath}")
# The factory calls nothing of the C library itself, but a shared object that does not
# name it leaves its symbols' versions to whoever loads it first.
target_link_options(OrvaneVrell_CocoaViewFactory PRIVATE
    "LINKER:--push-state,--no-as-needed,-lc,--pop-state")
install(TARGETS OrvaneVrell_CocoaViewFactory vrell_view
    LIBRARY DESTINATION ${VRELL_INSTALL_VIEW_DIR}/Contents/Linux)
install(FILES ${VRELL_VIEW_BUNDLE_DIR}/Contents/Info.plist
    DESTINATION ${VRELL_INSTALL_VIEW_DIR}/Contents)
install(DIRECTORY ${VRELL_VIEW_BUNDLE_DIR}/Contents/Resources
    DESTINATION ${VRELL_INSTALL_VIEW_DIR}/Contents)

# The man page, compressed as distributions install them (man reads it so from any prefix);
# -n keeps the name and time out of the file, so that every build makes the same bytes.
find_program(GZIP gzip REQUIRED)
set(VRELL_MAN_PAGE ${PROJECT_BINARY_DIR}/doc/vrell.1.gz)
add_custom_command(OUTPUT ${VRELL_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
    COMMAND ${GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/doc/vrell.1 > ${VRELL_MAN_PAGE}
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/vrell.1
    COMMENT "Compressing the man page")
# The package's change log, as its documentation folder holds it.
set(VRELL_DEBIAN_CHANGELOG ${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz)
add_custom_command(OUTPUT ${VRELL_DEBIAN_CHANGELOG}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
    COMMAND ${GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
            > ${VRELL_DEBIAN_CHANGELOG}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
    COMMENT "Compressing the package's change log")
add_custom_target(vrell_docs ALL DEPENDS ${VRELL_MAN_PAGE} ${VRELL_DEBIAN_CHANGELOG})

install(FILES ${VRELL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/doc/vrell.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vrell)
# The copyright file carries the licence, in the form Debian reads. The README is the one for
# installed use: commands as `vrell ...`, nothing about building.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${VRELL_DEBIAN_CHANGELOG}
    DESTINATION ${VRELL_INSTALL_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/README.installed.md DESTINATION ${VRELL_INSTALL_DOC_DIR}
    RENAME README.md)

include(${CMAKE_CURRENT_LIST_DIR}/Package.cmake)
