# The native host's Windows resources: version information, icon and application manifest (windows/).
#
#   veltrana_add_windows_resources(<target> VERSION <major.minor.patch> [BUILD <n>] [VERSION_TEXT <text>])
#
# VERSION gives the numeric FILEVERSION and PRODUCTVERSION (major, minor, patch, build; BUILD 0 when not
# numeric or not given). VERSION_TEXT is the "ProductVersion" and "FileVersion" text, by default VERSION,
# followed by "+BUILD" when BUILD is given (such as 1.0.3+7).

set(VELTRANA_WINDOWS_RESOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../windows")

function(veltrana_add_windows_resources target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "VERSION;BUILD;VERSION_TEXT" "")
    if(NOT arg_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
        message(FATAL_ERROR "veltrana_add_windows_resources: VERSION must be major.minor.patch, not '${arg_VERSION}'")
    endif()
    set(VELTRANA_RC_MAJOR ${CMAKE_MATCH_1})
    set(VELTRANA_RC_MINOR ${CMAKE_MATCH_2})
    set(VELTRANA_RC_PATCH ${CMAKE_MATCH_3})
    set(VELTRANA_RC_BUILD 0)
    if(arg_BUILD MATCHES "^[0-9]+$")
        set(VELTRANA_RC_BUILD ${arg_BUILD})
    endif()
    if(DEFINED arg_VERSION_TEXT)
        set(VELTRANA_RC_VERSION_TEXT "${arg_VERSION_TEXT}")
    elseif(NOT "${arg_BUILD}" STREQUAL "")
        set(VELTRANA_RC_VERSION_TEXT "${arg_VERSION}+${arg_BUILD}")
    else()
        set(VELTRANA_RC_VERSION_TEXT "${arg_VERSION}")
    endif()
    if(VELTRANA_RC_VERSION_TEXT MATCHES "[\"\\\\]")
        message(FATAL_ERROR "veltrana_add_windows_resources: the version text cannot hold quotes or backslashes")
    endif()

    set(header_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources")
    configure_file("${VELTRANA_WINDOWS_RESOURCE_DIR}/veltrana_version.h.in" "${header_dir}/veltrana_version.h" @ONLY)

    set(rc "${VELTRANA_WINDOWS_RESOURCE_DIR}/veltrana_launcher.rc")
    target_sources(${target} PRIVATE "${rc}")
    # windres looks for the header, the icon and the manifest in its include folders.
    target_include_directories(${target} PRIVATE
        "$<$<COMPILE_LANGUAGE:RC>:${header_dir};${VELTRANA_WINDOWS_RESOURCE_DIR}>")
    set_property(SOURCE "${rc}" TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS
        "${header_dir}/veltrana_version.h"
        "${VELTRANA_WINDOWS_RESOURCE_DIR}/veltrana.ico"
        "${VELTRANA_WINDOWS_RESOURCE_DIR}/veltrana_launcher.manifest")
endfunction()
