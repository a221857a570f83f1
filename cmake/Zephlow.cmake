# Build helpers shared by every folder.

if(ZL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer (make tsan); it cannot share a build with AddressSanitizer.
if(ZL_TSAN)
    if(ZL_SANITIZE OR ZL_FUZZ)
        message(FATAL_ERROR "ZL_TSAN excludes ZL_SANITIZE and ZL_FUZZ")
    endif()
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# Coverage for libFuzzer on every library; the fuzz targets link the fuzzer's main themselves.
if(ZL_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "ZL_FUZZ needs clang (CXX=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                        -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# Warnings are errors on our own code only (not on GoogleTest or system headers).
# GCC 12 at -O3 reports false restrict and maybe-uninitialized errors inside std::string and
# std::variant.
function(zl_strict_warnings target)
    set(gcc12 $<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
        $<${gcc12}:-Wno-restrict> $<${gcc12}:-Wno-maybe-uninitialized>)
endfunction()

# zl_add_library(<name> SOURCES ... [DEPS ...] [PUBLIC_INCLUDE])
# A static library whose headers are included as "folder/header.h" from the tree root.
function(zl_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    zl_strict_warnings(${name})
endfunction()

# zl_add_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [ON_X_SERVER [X_SCREEN <w>x<h>]
#             [X_TOP_PANEL <rows>]])
# A GoogleTest binary; every test case runs as its own process in a sandbox home
# (see tests/support/test_main.cpp). Its windows are offscreen, or with ON_X_SERVER on an X
# display with a window manager of each case's own (tests/support/x_display.h), its screen
# X_SCREEN large (1280x1024 when not given) with X_TOP_PANEL rows kept for a top panel.
function(zl_add_test name)
    cmake_parse_arguments(ARG "ON_X_SERVER" "X_SCREEN;X_TOP_PANEL" "SOURCES;DEPS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE zl_test_support ${ARG_DEPS})
    zl_strict_warnings(${name})
    # Every case carries its binary's name as a label, so `ctest -L` picks binaries (make tsan).
    set(labels ${name} ${ARG_LABELS})
    if(ARG_ON_X_SERVER)
        # One variable: a property holds one value safely through the test discovery.
        set(desktop "1280x1024")
        if(ARG_X_SCREEN)
            set(desktop "${ARG_X_SCREEN}")
        endif()
        if(ARG_X_TOP_PANEL)
            string(APPEND desktop "+${ARG_X_TOP_PANEL}")
        endif()
        set(platform "ZL_TEST_X_SERVER=${desktop}")
    else()
        set(platform "QT_QPA_PLATFORM=offscreen")
    endif()
    set(props TIMEOUT 120
        ENVIRONMENT "${platform}"
        LABELS "${labels}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
