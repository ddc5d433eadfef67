# Each layer's headers are seen only by the targets that link that layer.
# A layer's include root holds one link named after the layer's folder
# (build/layers/<folder>/<folder> -> the source folder), so "socket/socket.h"
# resolves for whoever links dravenor_socket and fails to compile for anyone
# else: an include against the layering is a compile error, not a habit.
function(dravenor_layer_headers target folder)
  set(root ${CMAKE_BINARY_DIR}/layers/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
