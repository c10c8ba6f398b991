# sorvane_add_test(NAME foo_test SOURCES a.cpp [LIBS player platform ...] [GUI] [LABELS ...]
#                  [FIXTURES ...] [TIMEOUT s])
# LIBS names the layers (or other targets) the test uses; a test sees only
# those layers' headers.
# Every test gets a private XDG home so it never touches the user's settings;
# GUI tests run on the offscreen platform unless a display is forced.
function(sorvane_add_test)
  cmake_parse_arguments(T "GUI" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES;ENVIRONMENT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(NOT T_LIBS)
    message(FATAL_ERROR "sorvane_add_test(${T_NAME}): name the layers it uses in LIBS")
  endif()
  foreach(lib IN LISTS T_LIBS)
    if(TARGET sorvane_${lib})
      target_link_libraries(${T_NAME} PRIVATE sorvane_${lib})
    else()
      target_link_libraries(${T_NAME} PRIVATE ${lib})
    endif()
  endforeach()
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set(test_home ${CMAKE_BINARY_DIR}/test-home/${T_NAME})
  # A private runtime directory: each test's program instance has its own
  # instance socket, so tests running side by side never hand off to each
  # other.
  file(MAKE_DIRECTORY ${test_home}/runtime)
  file(CHMOD ${test_home}/runtime PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(env
    "XDG_RUNTIME_DIR=${test_home}/runtime"
    "XDG_CONFIG_HOME=${test_home}/config"
    "XDG_CONFIG_DIRS=${test_home}/etc"
    "XDG_DATA_HOME=${test_home}/data"
    "XDG_CACHE_HOME=${test_home}/cache"
    "SORVANE_TEST_HOME=${test_home}"
    "SORVANE_BINARY=$<TARGET_FILE:sorvane-player>"
    "SORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --disable-background-networking --disable-component-update"
    ${T_ENVIRONMENT})
  if(SORVANE_SANITIZE)
    # Qt WebEngine's Chromium frees some of its own objects with a sized
    # delete of another type when a loaded page goes; that is not ours.
    list(APPEND env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
                    "ASAN_OPTIONS=detect_odr_violation=0:new_delete_type_mismatch=0")
  endif()
  if(T_GUI)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}")
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_FIXTURES)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  if(T_TIMEOUT)
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  else()
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 120)
  endif()
endfunction()
