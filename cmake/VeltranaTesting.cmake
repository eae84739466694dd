# veltrana_add_test(NAME name [TARGET target] [SOURCES source...] [LIBS library...]
#                   LABEL label TIMEOUT seconds [COMMAND command arg...] [ARGS arg...]
#                   [ENVIRONMENT entry... | NO_TEST_ENV] [WORKING_DIRECTORY folder]
#                   [PROPERTIES property value...] [SKIP reason])
#
# Registers one CTest test with its label and time limit. With SOURCES it first builds TARGET (NAME when
# not given) from them as a QtTest program linked with LIBS and the strict warnings; the test runs that
# program with ARGS, or COMMAND when given. The test gets VELTRANA_TEST_ENV unless ENVIRONMENT replaces it
# or NO_TEST_ENV leaves it out. With SKIP the program is still built, but the test only says why it is
# skipped and is disabled.
function(veltrana_add_test)
    cmake_parse_arguments(PARSE_ARGV 0 arg "NO_TEST_ENV" "NAME;TARGET;LABEL;TIMEOUT;WORKING_DIRECTORY;SKIP"
                          "SOURCES;LIBS;COMMAND;ARGS;ENVIRONMENT;PROPERTIES")
    if(NOT arg_NAME OR NOT arg_LABEL)
        message(FATAL_ERROR "veltrana_add_test needs NAME and LABEL")
    endif()
    if(NOT arg_TARGET)
        set(arg_TARGET ${arg_NAME})
    endif()
    if(arg_SOURCES)
        qt_add_executable(${arg_TARGET} ${arg_SOURCES})
        target_link_libraries(${arg_TARGET} PRIVATE ${arg_LIBS})
        veltrana_strict_warnings(${arg_TARGET})
        # A program built on the test support library compiles with its options and reuses its
        # precompiled header; the few others compile Qt's headers themselves.
        if(veltrana_page_harness IN_LIST arg_LIBS)
            veltrana_folder_precompiled_headers(${arg_TARGET} veltrana_page_harness)
        elseif(veltrana_test_support IN_LIST arg_LIBS)
            veltrana_folder_precompiled_headers(${arg_TARGET} veltrana_test_support)
        endif()
    endif()

    if(DEFINED arg_SKIP)
        add_test(NAME ${arg_NAME} COMMAND "${CMAKE_COMMAND}" -E echo "skipped: ${arg_SKIP}")
        set_tests_properties(${arg_NAME} PROPERTIES LABELS ${arg_LABEL} DISABLED TRUE)
        return()
    endif()
    if(NOT arg_TIMEOUT)
        message(FATAL_ERROR "veltrana_add_test(${arg_NAME}) needs a TIMEOUT")
    endif()

    if(arg_COMMAND)
        set(command ${arg_COMMAND})
    else()
        set(command ${arg_TARGET} ${arg_ARGS})
    endif()
    set(where "")
    if(arg_WORKING_DIRECTORY)
        set(where WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}")
    endif()
    add_test(NAME ${arg_NAME} COMMAND ${command} ${where})

    set_tests_properties(${arg_NAME} PROPERTIES LABELS ${arg_LABEL} TIMEOUT ${arg_TIMEOUT} ${arg_PROPERTIES})
    if(DEFINED arg_ENVIRONMENT)
        set_tests_properties(${arg_NAME} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
    elseif(NOT arg_NO_TEST_ENV)
        set_tests_properties(${arg_NAME} PROPERTIES ENVIRONMENT "${VELTRANA_TEST_ENV}")
    endif()
endfunction()
