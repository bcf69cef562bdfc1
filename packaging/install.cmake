# What `cmake --install` puts where: the programs with their manual pages, and with the
# window its desktop entry and icons. The packages are made from these installs.
include(GNUInstallDirs)

foreach(program quorvane quorvane-convert quorvane-sample quorvane-fold quorvane-uop
    quorvane-fold-window)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
        # The page with the project's version (and the window's spelled form) filled in.
        configure_file(${PROJECT_SOURCE_DIR}/docs/man/${program}.1
            ${PROJECT_BINARY_DIR}/man/${program}.1 @ONLY)
        install(FILES ${PROJECT_BINARY_DIR}/man/${program}.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endforeach()

# The window's icon for the desktop's icon theme, drawn by Qt from the same picture as
# the window's own, at each size of the theme the package fills.
if(TARGET quorvane AND NOT WIN32)
    find_package(Qt6 6.2 REQUIRED COMPONENTS Gui)
    add_executable(quorvane_icon_png ${PROJECT_SOURCE_DIR}/ui/qt/icon_png.cpp)
    target_link_libraries(quorvane_icon_png PRIVATE Qt6::Gui quorvane_warnings)
    target_include_directories(quorvane_icon_png PRIVATE ${PROJECT_SOURCE_DIR})
    set(icons)
    foreach(size 32 128)
        set(dir ${PROJECT_BINARY_DIR}/icons/${size}x${size})
        add_custom_command(OUTPUT ${dir}/quorvane.png
            COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
            COMMAND quorvane_icon_png ${size} ${dir}/quorvane.png
            DEPENDS quorvane_icon_png
            COMMENT "Icon ${size}x${size}")
        list(APPEND icons ${dir}/quorvane.png)
        install(FILES ${dir}/quorvane.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
    add_custom_target(quorvane_icons ALL DEPENDS ${icons})
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/quorvane.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
if(TARGET quorvane-fold-window AND NOT WIN32)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/quorvane-fold-window.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
