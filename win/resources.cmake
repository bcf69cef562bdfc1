# quorvane_windows_resources(TARGET DESCRIPTION): gives a Windows program the project's
# resources: the program icon (the 32 x 32, 16-colour picture of ui/quorvane.xpm and the
# 16 x 16 one drawn for the caption and the taskbar in ui/quorvane16.xpm, made into one
# .ico by ImageMagick at build time), the application manifest (themed common controls,
# DPI awareness, the supported Windows versions) and a version resource (the spelled
# version of quorvane_version.h, product name Quorvane, the authors and the licence's
# copyright line). The 32-bit programs are marked large-address-aware. Does nothing where
# the target system is not Windows.
set(QUORVANE_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR})

function(quorvane_windows_resources target description)
    if(NOT WIN32)
        return()
    endif()
    find_program(QUORVANE_CONVERT_IMAGE NAMES convert)
    if(NOT QUORVANE_CONVERT_IMAGE)
        message(FATAL_ERROR "ImageMagick's convert is missing (scripts/install-deps installs it)")
    endif()
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
    set(icon ${CMAKE_BINARY_DIR}/win/quorvane.ico)
    if(NOT TARGET quorvane_icon)
        # 16 colours in a palette, the XPM's transparent pixels in the icon's mask.
        add_custom_command(OUTPUT ${icon}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/win
            COMMAND ${QUORVANE_CONVERT_IMAGE} ${PROJECT_SOURCE_DIR}/ui/quorvane.xpm
                ${PROJECT_SOURCE_DIR}/ui/quorvane16.xpm -type PaletteAlpha ICO:${icon}
            DEPENDS ${PROJECT_SOURCE_DIR}/ui/quorvane.xpm ${PROJECT_SOURCE_DIR}/ui/quorvane16.xpm
            COMMENT "Making the program icon"
            VERBATIM)
        add_custom_target(quorvane_icon DEPENDS ${icon})
    endif()

    set(QUORVANE_RC_NAME ${target})
    set(QUORVANE_RC_DESCRIPTION ${description})
    set(QUORVANE_RC_ICON ${icon})
    # The licence's copyright line, as LICENSE has it.
    file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE QUORVANE_RC_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
    if(NOT QUORVANE_RC_COPYRIGHT)
        message(FATAL_ERROR "LICENSE has no copyright line")
    endif()
    # The holders it names, without the year: the company of the version resource.
    string(REGEX REPLACE "^Copyright \\([cC]\\) [0-9, -]+ " "" QUORVANE_RC_COMPANY
        "${QUORVANE_RC_COPYRIGHT}")
    set(QUORVANE_RC_MANIFEST ${out}/${target}.manifest)
    configure_file(${QUORVANE_RESOURCES_DIR}/quorvane.manifest.in ${QUORVANE_RC_MANIFEST} @ONLY)
    configure_file(${QUORVANE_RESOURCES_DIR}/quorvane.rc.in ${out}/${target}.rc @ONLY)
    set_source_files_properties(${out}/${target}.rc PROPERTIES
        OBJECT_DEPENDS "${icon};${QUORVANE_RC_MANIFEST}")
    target_sources(${target} PRIVATE ${out}/${target}.rc)
    # The resource script reads the version from the generated header.
    target_link_libraries(${target} PRIVATE quorvane_version)
    add_dependencies(${target} quorvane_icon)
    # A 32-bit program may use 4 GB of address space on a 64-bit Windows (3 GB with the
    # system's /3GB switch) instead of 2 GB.
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        target_link_options(${target} PRIVATE -Wl,--large-address-aware)
    endif()
endfunction()
