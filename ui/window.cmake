# The window: the window-system layer, the main window in Unit1, and the program quorvane.
# The layer is built on the Win32 API for Windows (win32/) and on Qt 6 Widgets everywhere
# else (qt/). Included by ui/CMakeLists.txt when QUORVANE_UI is on.
if(WIN32)
    add_library(quorvane_forms STATIC
        ${CMAKE_CURRENT_LIST_DIR}/forms.cpp
        ${CMAKE_CURRENT_LIST_DIR}/win32/forms_win32.cpp
        ${CMAKE_CURRENT_LIST_DIR}/win32/shell_win32.cpp)
    # uuid is a static library of interface ids; it adds no DLL.
    target_link_libraries(quorvane_forms PRIVATE comctl32 comdlg32 gdi32 user32 uuid
        PUBLIC shell32 ole32)
else()
    find_package(Qt6 6.2 REQUIRED COMPONENTS Widgets)
    # Its Qt implementation lives in qt/; nothing outside it sees a Qt type.
    add_library(quorvane_forms STATIC
        ${CMAKE_CURRENT_LIST_DIR}/forms.cpp
        ${CMAKE_CURRENT_LIST_DIR}/qt/forms_qt.cpp
        ${CMAKE_CURRENT_LIST_DIR}/qt/icon.cpp)
    target_link_libraries(quorvane_forms PRIVATE Qt6::Widgets)
endif()
target_include_directories(quorvane_forms PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quorvane_forms
    PUBLIC quorvane_engine quorvane_settings
    PRIVATE quorvane_warnings)

# The folder chooser, apart from the layer so that only a window that uses it links its
# native half in.
add_library(quorvane_folder_dialog STATIC ${CMAKE_CURRENT_LIST_DIR}/folder_dialog.cpp)
target_link_libraries(quorvane_folder_dialog PUBLIC quorvane_forms PRIVATE quorvane_warnings)

# The main window with its handlers; the tests build it into their own programs.
add_library(quorvane_window STATIC ${CMAKE_CURRENT_LIST_DIR}/Unit1.cpp)
target_link_libraries(quorvane_window
    PUBLIC quorvane_forms quorvane_settings quorvane_engine
    PRIVATE quorvane_version quorvane_warnings)

# On Windows a GUI program: no console window opens with it.
add_executable(quorvane WIN32 ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(quorvane PRIVATE quorvane_window quorvane_warnings)
quorvane_windows_resources(quorvane "Quorvane")
