# Configures the launcher in the ways that must fail for want of an update key or a root key, and in the
# two ways
# that must get past that check, each in a folder of its own under WORK_DIR:
#   cmake -DSOURCE_DIR=<launcher sources> -DWORK_DIR=<scratch folder> -P configure_needs_update_key.cmake
# The failures must come before the compiler is looked at, so they take a moment, not a configure.
foreach(variable SOURCE_DIR WORK_DIR)
    if(NOT ${variable})
        message(FATAL_ERROR "${variable} is not set")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

set(failures "")

# Runs `cmake ARGN` in the sources with no update or root key in the environment; `expected` is "ok" or a text
# that the failing configure must print.
function(check_configure name expected)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env --unset=VELTRANA_UPDATE_PUBLIC_KEY_FILE
                --unset=VELTRANA_ROOT_PUBLIC_KEY_FILE
                "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/${name}" ${ARGN}
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(REGEX REPLACE "[ \t\r\n]+" " " flat "${output}")
    set(problem "")
    if(expected STREQUAL "ok")
        if(NOT status EQUAL 0)
            set(problem "failed, but should have configured")
        endif()
    elseif(status EQUAL 0)
        set(problem "configured, but should have failed with \"${expected}\"")
    elseif(NOT flat MATCHES "CMakeLists.txt:[0-9]+ \\(message\\)")
        set(problem "failed elsewhere than in the update key check")
    elseif(NOT flat MATCHES "${expected}")
        set(problem "failed without \"${expected}\"")
    elseif(flat MATCHES "compiler identification")
        set(problem "failed only after looking at the compiler")
    endif()
    if(problem)
        message(STATUS "${name}: ${problem}:\n${output}")
        set(failures "${failures} ${name}" PARENT_SCOPE)
    else()
        message(STATUS "${name}: as expected")
    endif()
endfunction()

check_configure(plain "No update key: set VELTRANA_UPDATE_PUBLIC_KEY_FILE")
check_configure(release_without_key "A release build needs the production update key: name" --preset release)
check_configure(release_with_development_key "needs the production update key, not the development one"
    --preset release "-DVELTRANA_UPDATE_PUBLIC_KEY_FILE=${SOURCE_DIR}/build/dev-signing/public.pem")
check_configure(release_unsigned "A release build cannot have VELTRANA_INSECURE_UNSIGNED_UPDATES"
    --preset release -DVELTRANA_INSECURE_UNSIGNED_UPDATES=ON)
check_configure(key_and_unsigned "VELTRANA_INSECURE_UNSIGNED_UPDATES asks for a build without an update key"
    "-DVELTRANA_UPDATE_PUBLIC_KEY_FILE=${WORK_DIR}/public.pem" -DVELTRANA_INSECURE_UNSIGNED_UPDATES=ON)

# What gets past the check: the development option, and the release preset with keys of its own.
foreach(name public root-public)
    execute_process(
        COMMAND openssl genpkey -algorithm ed25519
        COMMAND openssl pkey -pubout -out "${WORK_DIR}/${name}.pem"
        RESULTS_VARIABLE statuses)
    if(NOT statuses STREQUAL "0;0" OR NOT EXISTS "${WORK_DIR}/${name}.pem")
        message(FATAL_ERROR "openssl could not make a key pair")
    endif()
endforeach()
check_configure(release_without_root "A release build needs the production root key: name" --preset release
    "-DVELTRANA_UPDATE_PUBLIC_KEY_FILE=${WORK_DIR}/public.pem")
check_configure(release_with_development_root "needs the production root key, not the development one"
    --preset release "-DVELTRANA_UPDATE_PUBLIC_KEY_FILE=${WORK_DIR}/public.pem"
    "-DVELTRANA_ROOT_PUBLIC_KEY_FILE=${SOURCE_DIR}/build/dev-signing/root-public.pem")
check_configure(unsigned_on_request ok -G Ninja -DVELTRANA_INSECURE_UNSIGNED_UPDATES=ON
    -DVELTRANA_BUILD_TESTS=OFF -DVELTRANA_WINE_TESTS=OFF)
check_configure(release_with_keys ok --preset release "-DVELTRANA_UPDATE_PUBLIC_KEY_FILE=${WORK_DIR}/public.pem"
    "-DVELTRANA_ROOT_PUBLIC_KEY_FILE=${WORK_DIR}/root-public.pem")

file(REMOVE_RECURSE "${WORK_DIR}")
if(failures)
    message(FATAL_ERROR "Configures that went otherwise than expected:${failures}")
endif()
