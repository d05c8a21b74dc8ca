# Octave MEX modules (layerprox.mex, screening.mex, datascreen.mex,
# thetastep.mex, proxnewton.mex, blasthreads.mex) in the top of the build folder, with their
# help files beside them, when mkoctfile is found.
# `modules` builds every module and nothing else (make demo).
add_custom_target(modules)

find_program(MKOCTFILE mkoctfile)
find_program(OCTAVE_CLI octave-cli)
set(FUSEDLAYERS_MODULE_DIR ${CMAKE_BINARY_DIR})

if(NOT MKOCTFILE)
  message(STATUS "mkoctfile not found: the Octave modules are not built")
  return()
endif()

execute_process(COMMAND ${MKOCTFILE} -p OCTINCLUDEDIR
                OUTPUT_VARIABLE OCTAVE_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${MKOCTFILE} -p OCTLIBDIR
                OUTPUT_VARIABLE OCTAVE_LIB_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS "${OCTAVE_INCLUDE_DIR}/mex.h")
  message(FATAL_ERROR "mkoctfile reports ${OCTAVE_INCLUDE_DIR}, which holds no mex.h")
endif()

add_library(fusedlayers_gateway STATIC mex/gateway_args.cpp mex/penalty_args.cpp)
target_include_directories(fusedlayers_gateway PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
                                                      ${OCTAVE_INCLUDE_DIR})
target_compile_definitions(fusedlayers_gateway PUBLIC MEX_DEBUG)
set_target_properties(fusedlayers_gateway PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(fusedlayers_gateway PUBLIC exact_fp)

# fusedlayers_add_module(name [library ...]): mex/<name>_mex.cpp linked with
# the gateway helpers, the kernel core and any further core libraries given.
function(fusedlayers_add_module name)
  add_library(${name}_mex MODULE mex/${name}_mex.cpp)
  target_link_libraries(${name}_mex PRIVATE fusedlayers_gateway fusedlayers_core ${ARGN})
  # Only mexFunction is exported; host symbols resolve from the running host.
  set_target_properties(${name}_mex PROPERTIES
    OUTPUT_NAME ${name} PREFIX "" SUFFIX ".mex"
    LIBRARY_OUTPUT_DIRECTORY ${FUSEDLAYERS_MODULE_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${name}_mex PRIVATE -Wl,-Bsymbolic -Wl,--exclude-libs,ALL)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/toolbox/${name}.m ${FUSEDLAYERS_MODULE_DIR}/${name}.m COPYONLY)
  add_dependencies(modules ${name}_mex)
endfunction()

fusedlayers_add_module(layerprox)
fusedlayers_add_module(screening)
fusedlayers_add_module(datascreen)
fusedlayers_add_module(blasthreads ${CMAKE_DL_LIBS})
fusedlayers_add_module(thetastep fusedlayers_thetastep)
fusedlayers_add_module(proxnewton fusedlayers_newton)
fusedlayers_add_module(penaltyscreen)
fusedlayers_add_module(penaltyprox fusedlayers_newton)
fusedlayers_add_module(fusionbound)
