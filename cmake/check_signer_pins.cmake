# The release build's check of DRAVENOR_SIGNER_PINS, by the rule the program
# reads them with (authenticode/signer_pins.h): entries separated by ";", blanks
# (spaces and tabs) around an entry and empty entries ignored, every other
# entry 64 hex digits, and at least one entry. A mistyped pin fails the
# configure step, not the first package check.
# Also runs as a script: cmake -DDRAVENOR_SIGNER_PINS=... -P check_signer_pins.cmake
function(dravenor_check_signer_pins pins)
  set(count 0)
  foreach(pin IN LISTS pins)
    string(REGEX REPLACE "^[ \t]+|[ \t]+$" "" pin "${pin}")
    if(pin STREQUAL "")
      continue()
    endif()
    string(LENGTH "${pin}" pin_length)
    if(NOT pin MATCHES "^[0-9A-Fa-f]+$" OR NOT pin_length EQUAL 64)
      message(FATAL_ERROR "DRAVENOR_SIGNER_PINS: \"${pin}\" is not a SHA-256 in hex (64 hex digits); "
                          "the pins are separated by \";\"")
    endif()
    math(EXPR count "${count} + 1")
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "The release build needs DRAVENOR_SIGNER_PINS: the SHA-256 of the publisher's key, "
                        "its issuing CA or its root (README: The package signature check)")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  dravenor_check_signer_pins("${DRAVENOR_SIGNER_PINS}")
endif()
