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
