# Delay-loaded system DLLs: the program imports them as usual in its code, but
# the loader maps a DLL only when the first of its functions is called
# (through the MinGW-w64 runtime's __delayLoadHelper2). The DLLs that only the
# package's signature check needs stay out of the passes that end before it.
#
#   dravenor_delay_loaded_library(<target> <dll base name>)
#
# makes <target>, an imported static library to link instead of the plain
# import library: a delay-load import library made by dlltool from a .def of
# every function the plain import library names, so that whatever the code
# calls resolves here first. The program's hook (app/system_dll_loading.cpp)
# loads each such DLL from the system folder only.
find_program(DRAVENOR_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool REQUIRED)

function(dravenor_delay_loaded_library target dll)
  find_library(plain_import_${dll} NAMES ${dll} lib${dll}.a REQUIRED NO_CACHE)
  set(plain ${plain_import_${dll}})
  set(dir ${CMAKE_BINARY_DIR}/delay-load)
  set(def ${dir}/${dll}.def)
  set(lib ${dir}/lib${dll}-delayed.a)
  file(MAKE_DIRECTORY ${dir})
  # Functions only: a delay-loaded import cannot be data.
  execute_process(COMMAND ${CMAKE_NM} ${plain} OUTPUT_VARIABLE symbols RESULT_VARIABLE result ERROR_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "delay load: cannot read the symbols of ${plain}")
  endif()
  string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z_][A-Za-z0-9_@]*" functions "${symbols}")
  set(text "LIBRARY ${dll}.dll\nEXPORTS\n")
  foreach(line IN LISTS functions)
    string(REGEX REPLACE "^[0-9a-f]+ T " "" name "${line}")
    string(APPEND text "  ${name}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${def} CONTENT "${text}" @ONLY)
  # A fixed prefix for dlltool's temporary objects (else derived from its
  # process ID), so that the library, and the exe, come out the same every time.
  add_custom_command(OUTPUT ${lib}
    COMMAND ${DRAVENOR_DLLTOOL} --input-def ${def} --dllname ${dll}.dll --output-delaylib ${lib}
      --temp-prefix ${dll}-delay
    WORKING_DIRECTORY ${dir} DEPENDS ${def} VERBATIM)
  add_custom_target(${target}_delaylib DEPENDS ${lib})
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${lib})
  add_dependencies(${target} ${target}_delaylib)
endfunction()
