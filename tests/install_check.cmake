# Installs the build into a fresh PREFIX and plays from there: the installed tree finds its
# assets, and the same tree without them fails with status 2 naming the folder.
#   cmake -DBUILD=<build dir> -DPREFIX=<folder> -P install_check.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(f bin/brunvale share/brunvale/assets/scenes/Level1.json share/brunvale/assets/models/kart_step0.onnx
          share/applications/brunvale.desktop share/icons/hicolor/128x128/apps/brunvale.png)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${PREFIX}/${f}")
  endif()
endforeach()
set(ENV{BRUNVALE_ASSETS} "")
execute_process(COMMAND ${PREFIX}/bin/brunvale --headless --scene EngineDemo --frames 2 --seed 1 --json
                        --data-dir ${PREFIX}/data
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "\"state_hash\"")
  message(FATAL_ERROR "the installed game did not play (${rc}): ${out}${err}")
endif()
file(RENAME ${PREFIX}/share/brunvale/assets ${PREFIX}/share/brunvale/moved)
execute_process(COMMAND ${PREFIX}/bin/brunvale --headless --frames 1 --data-dir ${PREFIX}/data
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "share/brunvale/assets")
  message(FATAL_ERROR "without its assets the installed game gave ${rc}: ${err}")
endif()
file(REMOVE_RECURSE ${PREFIX})
