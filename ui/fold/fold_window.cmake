# The fold's window, on the same window-system layer as the main window, and the program
# quorvane-fold-window. Included by ui/CMakeLists.txt after window.cmake.
add_library(quorvane_fold_window STATIC ${CMAKE_CURRENT_LIST_DIR}/FoldWindow.cpp)
target_link_libraries(quorvane_fold_window
    PUBLIC quorvane_forms quorvane_folder_dialog quorvane_settings quorvane_engine
    PRIVATE quorvane_warnings)

add_executable(quorvane-fold-window WIN32 ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(quorvane-fold-window PRIVATE quorvane_fold_window quorvane_warnings)
quorvane_windows_resources(quorvane-fold-window "Quorvane Fold")
