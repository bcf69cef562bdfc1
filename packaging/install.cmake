# What `cmake --install` puts where: the programs with their manual pages, and with the
# window its desktop entry and icons. The packages are made from these installs.
include(GNUInstallDirs)

foreach(program quorvane quorvane-convert quorvane-sample quorvane-fold)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
        install(FILES ${PROJECT_SOURCE_DIR}/docs/man/${program}.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endforeach()

if(TARGET quorvane_icons)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/quorvane.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    foreach(size ${QUORVANE_ICON_SIZES})
        install(FILES ${QUORVANE_ICON_DIR}/${size}x${size}/quorvane.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
endif()
