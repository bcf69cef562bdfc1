# The window tests for Windows, run under wine on a display of their own (on_xvfb.sh): the
# tests of the layer's API that the Qt build runs too, the Win32 layer's own tests, and
# the end-to-end run of quorvane.exe. Included by CMakeLists.txt when WIN32.
find_program(XVFB Xvfb)
find_program(XAUTH xauth)
if(NOT XVFB OR NOT XAUTH)
    message(WARNING "Xvfb or xauth missing: no window tests under wine")
    return()
endif()
# Each test on an X server of its own (on_xvfb.sh).
set(on_xvfb ${CMAKE_CURRENT_SOURCE_DIR}/on_xvfb.sh)
set(wine_env ${PROJECT_SOURCE_DIR}/scripts/wine-env)
# Each window test has a wine prefix of its own, shared by both architectures
# (wine_window_test.sh): a prefix has one desktop, whose active window and focus belong to
# one program at a time, so tests in prefixes of their own may run at the same time. The
# prefixes are copies of the shared one (scripts/wine-env), made in a moment.
set(window_prefix ${PROJECT_SOURCE_DIR}/build/wine-prefix-windows)
set(window_test ${CMAKE_CURRENT_SOURCE_DIR}/wine_window_test.sh)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(wine_loader wine64)
else()
    set(wine_loader wine32)
endif()

add_executable(ui_tests test_main_win32.cpp support.cpp platform_win32.cpp
    layer_api_test.cpp layer_controls_test.cpp fold_window_test.cpp settings_test.cpp
    win32_layer_test.cpp)
target_link_libraries(ui_tests PRIVATE quorvane_window quorvane_fold_window quorvane_sample
    ui_samples quorvane_test_support quorvane_warnings GTest::gtest user32 gdi32 comctl32)
# The suite in shards (GoogleTest's GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX), side by
# side, each on an X server and in a wine prefix of its own: its tests wait on windows far
# more than they compute, so three shards at once take about a third of the time of one
# run. Within a shard every window needs the same display: one process per shard.
set(ui_shards 3)
math(EXPR ui_last_shard "${ui_shards} - 1")
foreach(shard RANGE ${ui_last_shard})
    add_test(NAME ui_tests_wine_${shard}
        COMMAND ${on_xvfb}
            ${window_test} ${window_prefix}-${shard} ${wine_env} ${wine_loader}
            $<TARGET_FILE:ui_tests>)
    # The same suite on a screen of 120 dpi, where the font's text height, and with it the
    # whole layout, grows by a quarter; in prefixes set to that resolution.
    add_test(NAME ui_tests_wine_120dpi_${shard}
        COMMAND ${on_xvfb}
            ${window_test} ${window_prefix}-120dpi-${shard} --dpi 120
            ${wine_env} ${wine_loader} $<TARGET_FILE:ui_tests>)
    set_tests_properties(ui_tests_wine_${shard} ui_tests_wine_120dpi_${shard} PROPERTIES
        TIMEOUT 300 ENVIRONMENT "GTEST_TOTAL_SHARDS=${ui_shards};GTEST_SHARD_INDEX=${shard}")
endforeach()

find_program(XDOTOOL xdotool)
find_program(XPROP xprop)
add_executable(ui_samples_tool samples_tool.cpp)
target_link_libraries(ui_samples_tool PRIVATE ui_samples quorvane_warnings)
add_executable(ui_windriver windriver.cpp)
target_link_libraries(ui_windriver PRIVATE quorvane_warnings user32)
if(XDOTOOL AND XPROP)
    add_test(NAME ui_window_end_to_end_wine
        COMMAND ${on_xvfb}
            ${window_test} ${window_prefix}-e2e
            ${CMAKE_CURRENT_SOURCE_DIR}/window_e2e_wine.sh ${wine_env} ${wine_loader}
            $<TARGET_FILE:quorvane> $<TARGET_FILE:ui_samples_tool> $<TARGET_FILE:ui_windriver>)
    set_tests_properties(ui_window_end_to_end_wine PROPERTIES TIMEOUT 300)
    add_test(NAME ui_fold_window_end_to_end_wine
        COMMAND ${on_xvfb}
            ${window_test} ${window_prefix}-fold-e2e
            ${CMAKE_CURRENT_SOURCE_DIR}/fold_window_e2e_wine.sh ${wine_env}
            ${wine_loader} $<TARGET_FILE:quorvane-fold-window> $<TARGET_FILE:quorvane-sample>
            $<TARGET_FILE:quorvane-fold> $<TARGET_FILE:ui_windriver>)
    set_tests_properties(ui_fold_window_end_to_end_wine PROPERTIES TIMEOUT 300)
else()
    message(WARNING "xdotool or xprop missing: no end-to-end window test under wine")
endif()
