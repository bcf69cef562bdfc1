# The window: the window-system layer on Qt 6 Widgets, the main window in Unit1, and the
# program quorvane. Included by ui/CMakeLists.txt when QUORVANE_UI is on.
find_package(Qt6 6.2 REQUIRED COMPONENTS Widgets)

# The layer. Its Qt implementation lives in qt/; nothing outside it sees a Qt type.
add_library(quorvane_forms STATIC
    ${CMAKE_CURRENT_LIST_DIR}/forms.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qt/forms_qt.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qt/icon.cpp)
target_include_directories(quorvane_forms PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quorvane_forms
    PUBLIC quorvane_engine quorvane_settings
    PRIVATE Qt6::Widgets quorvane_warnings)

# The main window with its handlers; the tests build it into their own programs.
add_library(quorvane_window STATIC ${CMAKE_CURRENT_LIST_DIR}/Unit1.cpp)
target_link_libraries(quorvane_window
    PUBLIC quorvane_forms quorvane_settings quorvane_engine
    PRIVATE quorvane_warnings)

add_executable(quorvane ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(quorvane PRIVATE quorvane_window quorvane_warnings)

# The icon for the desktop's icon theme, drawn from the same picture as the window's.
add_executable(quorvane_icon_png ${CMAKE_CURRENT_LIST_DIR}/qt/icon_png.cpp)
target_link_libraries(quorvane_icon_png PRIVATE Qt6::Gui quorvane_warnings)
target_include_directories(quorvane_icon_png PRIVATE ${PROJECT_SOURCE_DIR})
set(QUORVANE_ICON_SIZES 32 128 CACHE INTERNAL "")
set(QUORVANE_ICON_DIR ${CMAKE_CURRENT_BINARY_DIR}/icons CACHE INTERNAL "")
set(icons)
foreach(size ${QUORVANE_ICON_SIZES})
    set(icon ${QUORVANE_ICON_DIR}/${size}x${size}/quorvane.png)
    add_custom_command(OUTPUT ${icon}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORVANE_ICON_DIR}/${size}x${size}
        COMMAND quorvane_icon_png ${size} ${icon}
        DEPENDS quorvane_icon_png
        COMMENT "Icon ${size}x${size}")
    list(APPEND icons ${icon})
endforeach()
add_custom_target(quorvane_icons ALL DEPENDS ${icons})
