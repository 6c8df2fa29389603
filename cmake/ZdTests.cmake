# The folders of the DLLs a Windows executable of this build needs: Qt's and MinGW's runtime.
if(WIN32)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                    OUTPUT_VARIABLE zd_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
                    OUTPUT_VARIABLE zd_winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(zd_gcc_dir "${zd_libgcc}" DIRECTORY)
    get_filename_component(zd_winpthread_dir "${zd_winpthread}" DIRECTORY)
    get_target_property(zd_qtcore_dll Qt${QT_VERSION_MAJOR}::Core IMPORTED_LOCATION_RELEASE)
    get_filename_component(zd_qt_bin_dir "${zd_qtcore_dll}" DIRECTORY)
    set(ZD_WINDOWS_DLL_DIRS "${zd_qt_bin_dir}:${zd_gcc_dir}:${zd_winpthread_dir}")
endif()

# Every suite shares one precompiled header (tests/support/precompiled.h). For that the suites'
# compile definitions must all be the same, so Qt Test's per-folder source and build paths are
# dropped: only QFINDTESTDATA uses them, and the suites find their data through ZD_SOURCE_DIR.
set_property(TARGET Qt${QT_VERSION_MAJOR}::Test PROPERTY INTERFACE_COMPILE_DEFINITIONS QT_TESTLIB_LIB)
add_library(zd_test_pch OBJECT ${CMAKE_SOURCE_DIR}/tests/support/precompiled.cpp)
target_link_libraries(zd_test_pch PRIVATE Qt::Test Qt::Widgets)
target_include_directories(zd_test_pch PRIVATE ${PROJECT_SOURCE_DIR})
target_precompile_headers(zd_test_pch PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/precompiled.h)
# A suite whose flags stopped matching would quietly parse everything again; this makes it fail.
target_compile_options(zd_test_pch PRIVATE -Winvalid-pch)

# zd_add_test(NAME SOURCES... LIBS...)
# Registers one Qt Test executable with CTest. Every test runs offscreen, in a UTF-8 locale, and
# knows where the SQL Server stand-in and the tool's own executables are.
function(zd_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt::Test Qt::Widgets ${ARG_LIBS})
    target_precompile_headers(${name} REUSE_FROM zd_test_pch)
    target_compile_options(${name} PRIVATE -Winvalid-pch)
    # The moc output of a suite's helpers includes what it needs; loading the header costs more.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    zd_set_test_environment(${name} ${ARG_TIMEOUT})
endfunction()

# zd_set_test_environment(TEST TIMEOUT)
# The environment every test runs in, also for tests registered with add_test directly.
function(zd_set_test_environment name timeout)
    if(WIN32)
        # Under Wine (tests/wine/run-test): the stand-in and its broker come from the Linux build;
        # the test finds Qt's and MinGW's DLLs on Wine's path.
        set(devserver "${ZD_HOST_BUILD_DIR}/devserver/tds/zd-devserver")
        set(certificate "${ZD_HOST_BUILD_DIR}/tests/support/devserver-certificate.pem")
        set(extra "ZD_WINE_DLL_DIRS=${ZD_WINDOWS_DLL_DIRS};")
    else()
        set(devserver "$<TARGET_FILE:zd-devserver>")
        set(certificate "${CMAKE_BINARY_DIR}/tests/support/devserver-certificate.pem")
    endif()
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${timeout}
        ENVIRONMENT "${extra}QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;LC_ALL=C.UTF-8;ZD_DEVSERVER=${devserver};ZD_DEVSERVER_CERTIFICATE=${certificate};ZD_HOST_BUILD_DIR=${ZD_HOST_BUILD_DIR};ZD_SOURCE_DIR=${CMAKE_SOURCE_DIR};ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:use_tls=0:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# zd_add_tests_from_sources(LIBS... [POSIX_ONLY names...] [OFFSCREEN_WINDOWING names...] [SLOW names...])
# Every tst_<name>.cpp in the calling folder becomes the test <prefix>_<name>, linked with LIBS;
# the names under POSIX_ONLY (tests that drive sockets or signals themselves) not on Windows. Every
# test is labelled with its folder's prefix, and those under SLOW (suites that sit out the tool's
# real 15 s and 30 s time-outs) also with "slow": `ctest -LE slow` leaves them out of a local run.
# Under Wine the suites run on Qt's minimal platform with the Windows font database, except those under
# OFFSCREEN_WINDOWING: tests of pop-up lists, window activation and box placement, which need the
# offscreen platform (tests/wine/run-test).
function(zd_add_tests_from_sources prefix)
    cmake_parse_arguments(ARG "" "" "LIBS;POSIX_ONLY;OFFSCREEN_WINDOWING;SLOW" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
    foreach(source ${sources})
        get_filename_component(base ${source} NAME_WE)
        string(REGEX REPLACE "^tst_" "" base ${base})
        if(WIN32 AND base IN_LIST ARG_POSIX_ONLY)
            continue()
        endif()
        zd_add_test(${prefix}_${base} SOURCES ${source} LIBS ${ARG_LIBS})
        set_property(TEST ${prefix}_${base} APPEND PROPERTY LABELS ${prefix})
        if(base IN_LIST ARG_SLOW)
            set_property(TEST ${prefix}_${base} APPEND PROPERTY LABELS slow)
        endif()
        if(WIN32 AND base IN_LIST ARG_OFFSCREEN_WINDOWING)
            set_property(TEST ${prefix}_${base} APPEND PROPERTY ENVIRONMENT ZD_WINE_OFFSCREEN=1)
        endif()
    endforeach()
endfunction()
