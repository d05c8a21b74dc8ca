# The Octave MEX modules of cmake/modules.txt (layerprox.mex, screening.mex,
# ...) in the top of the build folder, with their help files beside them,
# when mkoctfile is found.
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

# The gateways' shared helpers, then every module of cmake/modules.txt.
foreach(gw IN LISTS FUSEDLAYERS_GATEWAYS)
  add_library(fusedlayers_gateway_${gw} STATIC ${FUSEDLAYERS_GATEWAY_${gw}_SOURCES})
  target_include_directories(fusedlayers_gateway_${gw} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${OCTAVE_INCLUDE_DIR})
  target_compile_definitions(fusedlayers_gateway_${gw} PUBLIC MEX_DEBUG)
  set_target_properties(fusedlayers_gateway_${gw} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  fusedlayers_resolve(uses ${FUSEDLAYERS_GATEWAY_${gw}_USES})
  target_link_libraries(fusedlayers_gateway_${gw} PUBLIC exact_fp ${uses})
endforeach()

foreach(name IN LISTS FUSEDLAYERS_MODULES)
  add_library(${name}_mex MODULE mex/${name}_mex.cpp)
  fusedlayers_resolve(uses args ${FUSEDLAYERS_MODULE_${name}_USES})
  target_link_libraries(${name}_mex PRIVATE ${uses})
  # Only mexFunction is exported; host symbols resolve from the running host.
  set_target_properties(${name}_mex PROPERTIES
    OUTPUT_NAME ${name} PREFIX "" SUFFIX ".mex"
    LIBRARY_OUTPUT_DIRECTORY ${FUSEDLAYERS_MODULE_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${name}_mex PRIVATE -Wl,-Bsymbolic -Wl,--exclude-libs,ALL)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/toolbox/${name}.m ${FUSEDLAYERS_MODULE_DIR}/${name}.m COPYONLY)
  add_dependencies(modules ${name}_mex)
endforeach()
