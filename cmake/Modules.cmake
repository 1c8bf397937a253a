# bv_module(NAME FOLDER [DEPS modules...] [LIBS libraries...] [EXCLUDE files...])
# A static library of every .cpp in src/FOLDER. Its sources, and whatever links it, find
# headers under src/ only in its own folder and the folders of the modules it depends on,
# directly or through them: an include of a folder higher up fails to compile.
# tools/check_layers.py reads these calls to say which include broke which rule.
function(bv_module name folder)
  cmake_parse_arguments(M "" "" "DEPS;LIBS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
  foreach(e IN LISTS M_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_SOURCE_DIR}/${e})
  endforeach()
  add_library(${name} STATIC ${srcs})

  set(folders ${folder})
  foreach(d IN LISTS M_DEPS)
    get_property(below GLOBAL PROPERTY BV_MODULE_FOLDERS_${d})
    list(APPEND folders ${below})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set_property(GLOBAL PROPERTY BV_MODULE_FOLDERS_${name} ${folders})

  set(view ${CMAKE_BINARY_DIR}/include_views/${name})
  file(REMOVE_RECURSE ${view})
  foreach(f IN LISTS folders)
    get_filename_component(parent ${view}/${f} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${f} ${view}/${f} SYMBOLIC)
  endforeach()
  target_include_directories(${name} PUBLIC ${view})
  target_link_libraries(${name} PUBLIC ${M_DEPS} ${M_LIBS})
endfunction()

# bv_test(NAME dir DEPS libs...): one GoogleTest binary per test folder.
function(bv_test name dir)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  # Shared test support (the allocation counter replaces operator new in every test binary).
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  list(APPEND srcs ${support})
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest_main GTest::gmock)
  # Tests read their own fixtures from the source tree; the game finds its assets by itself.
  target_compile_definitions(${name} PRIVATE BRUNVALE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ALSOFT_DRIVERS=null;SDL_AUDIODRIVER=dummy")
endfunction()
