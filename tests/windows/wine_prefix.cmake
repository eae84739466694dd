# The Wine prefix of the Windows tests: cmake -DMODE=setup|cleanup -DPREFIX=<folder> -DWINE=<wine>
#   -DWINEBOOT=<wineboot> -DWINESERVER=<wineserver> -P wine_prefix.cmake
# setup: creates the prefix once (wineboot --init), keeps one wineserver running for the whole test run
#        and lets Wine's start-up services settle; a test whose output goes to a pipe could otherwise hang,
#        since those helper processes hold the pipe.
#        The user's folders (Desktop, Documents, ...), which Wine links to the home folder, become
#        folders of the prefix: what a test puts on the desktop stays inside the build.
# cleanup: ends the prefix's wineserver and every Wine process of it.
# Every command writes to a log file in the prefix, never to our own output pipe.

foreach(variable MODE PREFIX WINE WINEBOOT WINESERVER)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "wine_prefix.cmake needs -D${variable}=")
    endif()
endforeach()

set(ENV{WINEPREFIX} "${PREFIX}")
set(ENV{WINEDEBUG} "-all")
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=;winemenubuilder.exe=d")
set(ready "${PREFIX}/.veltrana-prefix-ready")
set(log "${PREFIX}.log")

function(run description)
    execute_process(COMMAND ${ARGN} INPUT_FILE /dev/null OUTPUT_FILE "${log}" ERROR_FILE "${log}"
                    TIMEOUT 120 RESULT_VARIABLE result)
    if(NOT result STREQUAL "0")
        file(READ "${log}" output)
        message(FATAL_ERROR "${description} failed (${result}):\n${output}")
    endif()
endfunction()

if(MODE STREQUAL "setup")
    if(NOT EXISTS "${ready}")
        file(REMOVE_RECURSE "${PREFIX}")
        message(STATUS "Creating the Wine prefix ${PREFIX}")
        run("wineboot --init" "${WINEBOOT}" --init)
        run("wineserver -w" "${WINESERVER}" -w)
        file(TOUCH "${ready}")
    endif()
    file(GLOB user_folders LIST_DIRECTORIES true "${PREFIX}/drive_c/users/*/*")
    foreach(folder IN LISTS user_folders)
        if(IS_SYMLINK "${folder}")
            file(REMOVE "${folder}")
            file(MAKE_DIRECTORY "${folder}")
        endif()
    endforeach()
    run("wineserver -p" "${WINESERVER}" -p)
    run("wine wineboot" "${WINE}" wineboot)
    message(STATUS "Wine prefix ready")
elseif(MODE STREQUAL "cleanup")
    execute_process(COMMAND "${WINESERVER}" -k INPUT_FILE /dev/null OUTPUT_FILE "${log}" ERROR_FILE "${log}" TIMEOUT 30)
    message(STATUS "Wine processes of ${PREFIX} ended")
else()
    message(FATAL_ERROR "MODE must be setup or cleanup")
endif()
