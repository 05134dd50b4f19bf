# One layer's include check, run by ctest: cmake -DLAYER=... -DSOURCE_DIR=... -DBINARY_DIR=...
# -DCXX=... -P includes.cmake. Against the layer's own include folder (the one its library is
# built with), every header of the layer must preprocess, and a header of every folder the
# layer may not use must not be found.
cmake_minimum_required(VERSION 3.20)
include(${BINARY_DIR}/layers/layers.cmake)
set(tree ${BINARY_DIR}/layers/${LAYER})
set(probes ${BINARY_DIR}/layer-probes/${LAYER})
file(MAKE_DIRECTORY ${probes})
set(failures "")

function(probe header expect_found)
  set(source ${probes}/probe.cpp)
  file(WRITE ${source} "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} -std=c++20 -E -I ${tree} ${source} -o /dev/null
                  RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(expect_found AND NOT result EQUAL 0)
    set(failures "${failures}\n${LAYER} cannot include its own ${header}:\n${errors}" PARENT_SCOPE)
  elseif(NOT expect_found)
    if(result EQUAL 0)
      set(failures "${failures}\n${LAYER} can include ${header}, against the layers" PARENT_SCOPE)
    elseif(NOT errors MATCHES "No such file")
      set(failures "${failures}\n${LAYER} failed on ${header} for another reason:\n${errors}"
          PARENT_SCOPE)
    endif()
  endif()
endfunction()

file(GLOB own RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${LAYER}/*.h)
foreach(header IN LISTS own)
  probe(${header} TRUE)
endforeach()
foreach(folder IN LISTS KOVA_LAYERS)
  if(NOT folder IN_LIST KOVA_SEES_${LAYER})
    file(GLOB theirs RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h)
    list(GET theirs 0 header)
    probe(${header} FALSE)
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH own count)
message(STATUS "${LAYER}: ${count} headers of its own, none from the folders it may not use")
