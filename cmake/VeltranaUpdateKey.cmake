# veltrana_update_key_hex(<file> <out-var> [<setting>]): the raw 32 bytes of the Ed25519 public key in PEM
# <file>, as hex, so that the build compiles the key in and nothing at run time can replace it. Fails the
# configure step when the file is missing or holds any other kind of key, naming the cache variable
# <setting> (VELTRANA_UPDATE_PUBLIC_KEY_FILE unless given). Reconfigures when the file changes.
function(veltrana_update_key_hex file out_var)
    set(setting VELTRANA_UPDATE_PUBLIC_KEY_FILE)
    if(ARGC GREATER 2)
        set(setting "${ARGV2}")
    endif()
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "${setting} names ${file}, which does not exist (scripts/setup makes the development one)")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    find_program(VELTRANA_OPENSSL openssl REQUIRED)
    set(der "${CMAKE_CURRENT_BINARY_DIR}/${out_var}.der")
    execute_process(
        COMMAND "${VELTRANA_OPENSSL}" pkey -pubin -in "${file}" -outform DER -out "${der}"
        RESULT_VARIABLE status ERROR_VARIABLE error)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${setting}: ${file} is no PEM public key: ${error}")
    endif()
    file(READ "${der}" der_hex HEX)
    file(REMOVE "${der}")
    # An Ed25519 SubjectPublicKeyInfo is this fixed 12-byte head followed by the 32-byte key.
    string(LENGTH "${der_hex}" der_length)
    string(SUBSTRING "${der_hex}" 0 24 der_head)
    if(NOT der_length EQUAL 88 OR NOT der_head STREQUAL "302a300506032b6570032100")
        message(FATAL_ERROR "${setting}: ${file} is not an Ed25519 public key")
    endif()
    string(SUBSTRING "${der_hex}" 24 64 key_hex)
    set(${out_var} "${key_hex}" PARENT_SCOPE)
endfunction()
