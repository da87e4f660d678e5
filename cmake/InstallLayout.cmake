# Where the installed product lives, relative to the install prefix, and the run paths that
# tie it together. The component, its view bundle and the frameworks they load belong to vrell
# alone, so they sit in a private folder under lib (not in the linker's search path), as
# distributions keep a program's private libraries:
#   bin/vrell
#   lib/orvane-vrell/OrvaneVrell.component/   the component bundle, its view bundle inside
#   lib/orvane-vrell/Frameworks/              the frameworks vrell, the component and the view load
#   lib/lv2/orvane-vrell.lv2/                 the LV2 bundle, with its own copies (lv2/, lv2ui/)
#   share/orvane-vrell/presets/               the .aupreset files (presets/)
#   share/man/man1/vrell.1.gz, share/bash-completion/completions/vrell, share/doc/orvane-vrell/
# Every run path is relative to $ORIGIN: the tree works wherever it is moved, and nothing in it
# leads back into the build tree.
set(VRELL_INSTALL_PRIVATE_DIR lib/orvane-vrell)
set(VRELL_INSTALL_FRAMEWORKS_DIR ${VRELL_INSTALL_PRIVATE_DIR}/Frameworks)
set(VRELL_INSTALL_COMPONENT_DIR ${VRELL_INSTALL_PRIVATE_DIR}/OrvaneVrell.component)
set(VRELL_INSTALL_VIEW_DIR
    ${VRELL_INSTALL_COMPONENT_DIR}/Contents/Resources/OrvaneVrell_CocoaViewFactory.bundle)
set(VRELL_INSTALL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/orvane-vrell)

# vrell_origin_path(<out> <from> <to>): "$ORIGIN/<to relative to from>", both folders given
# relative to the install prefix.
function(vrell_origin_path out from to)
    file(RELATIVE_PATH rel /prefix/${from} /prefix/${to})
    if(rel STREQUAL "")
        set(${out} "$ORIGIN" PARENT_SCOPE)
    else()
        set(${out} "$ORIGIN/${rel}" PARENT_SCOPE)
    endif()
endfunction()
