# sorvane_add_test(NAME foo_test SOURCES a.cpp [LIBS player platform ...] [GUI] [WEBENGINE]
#                  [X11 WxHxD] [LABELS ...] [FIXTURES ...] [TIMEOUT s])
# LIBS names the layers (or other targets) the test uses; a test sees only
# those layers' headers.  WEBENGINE marks a test whose process, or the
# program it starts, loads the web engine; a test that links the web, ui or
# app layer does.  In a sanitizer build such a test runs under
# tests/sanitizer-run, which lets the engine's own leaks pass and no others.
# Every test gets a private XDG home so it never touches the user's settings;
# GUI tests run on the offscreen platform unless a display is forced; X11
# tests run on an X server of their own (tools/on-display) of that screen
# size, on Qt's xcb platform.
# A program a test starts on a real X display loads Mesa's GL driver, which
# allocates once and is unloaded before the leak check, so the block looks
# lost.  Such tests preload the sanitizer runtime and the driver into the
# program (SORVANE_SANITIZER_PRELOAD) so the driver stays loaded to the end.
if(SORVANE_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE sorvane_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  find_file(SORVANE_GL_DRIVER swrast_dri.so PATHS /usr/lib/x86_64-linux-gnu/dri /usr/lib/dri
            /usr/lib64/dri NO_DEFAULT_PATH)
  if(EXISTS "${sorvane_asan_runtime}" AND SORVANE_GL_DRIVER)
    set(SORVANE_SANITIZER_PRELOAD "${sorvane_asan_runtime} ${SORVANE_GL_DRIVER}")
  endif()
endif()

# sorvane_webengine_runner(VAR NAME): in VAR, what a test named NAME whose
# process (or the program it starts) loads the web engine runs under in a
# sanitizer build (tests/sanitizer-run, reporting into NAME's private
# folder); empty otherwise.  sorvane_add_test uses it for its WEBENGINE
# tests; a test added by hand puts it before its command.
function(sorvane_webengine_runner var name)
  set(runner "")
  if(SORVANE_SANITIZE)
    set(runner ${PROJECT_SOURCE_DIR}/tests/sanitizer-run
      --reports ${CMAKE_BINARY_DIR}/test-home/${name}/sanitizer
      --libraries ${PROJECT_SOURCE_DIR}/tests/lsan-webengine.supp
      --own ${PROJECT_SOURCE_DIR}/src --own ${PROJECT_SOURCE_DIR}/tests --own ${CMAKE_BINARY_DIR}
      --)
  endif()
  set(${var} ${runner} PARENT_SCOPE)
endfunction()

function(sorvane_add_test)
  cmake_parse_arguments(T "GUI;WEBENGINE" "NAME;TIMEOUT;X11" "SOURCES;LIBS;LABELS;FIXTURES;ENVIRONMENT" ${ARGN})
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
  foreach(layer web ui app)
    if(layer IN_LIST T_LIBS)
      set(T_WEBENGINE TRUE)
    endif()
  endforeach()
  set(runner "")
  if(T_WEBENGINE)
    sorvane_webengine_runner(runner ${T_NAME})
  endif()
  if(T_X11 AND SORVANE_SANITIZER_PRELOAD)
    # The test's own process draws on the X display: only it gets the preload.
    add_test(NAME ${T_NAME}
      COMMAND ${runner} ${PROJECT_SOURCE_DIR}/tools/on-display --screen ${T_X11}
              env "LD_PRELOAD=${SORVANE_SANITIZER_PRELOAD}" $<TARGET_FILE:${T_NAME}>)
  elseif(T_X11)
    add_test(NAME ${T_NAME}
      COMMAND ${runner} ${PROJECT_SOURCE_DIR}/tools/on-display --screen ${T_X11}
              $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${runner} $<TARGET_FILE:${T_NAME}>)
  endif()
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
    # Only tests that load the web engine let Chromium's own leaks and sized
    # deletes pass, and only those that tests/sanitizer-run, which they run
    # under, finds Chromium made itself; any other test fails on them, never
    # hides one.  Those tests keep the fast unwinder: the slow one makes every
    # allocation of Chromium's threads so much slower that races in system
    # libraries show.
    if(NOT T_WEBENGINE)
      # The suppressions name system functions deep in a stack, which only
      # the slow unwinder finds in libraries built without frame pointers.
      set(lsan fast_unwind_on_malloc=0:suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp)
      list(APPEND env "LSAN_OPTIONS=${lsan}:print_suppressions=0")
    endif()
    # The build already makes undefined behaviour fatal; the stack says where.
    list(APPEND env "ASAN_OPTIONS=detect_odr_violation=0"
         "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
    if(SORVANE_SANITIZER_PRELOAD)
      list(APPEND env "SORVANE_SANITIZER_PRELOAD=${SORVANE_SANITIZER_PRELOAD}")
    endif()
  endif()
  if(T_GUI)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  elseif(T_X11)
    list(APPEND env "QT_QPA_PLATFORM=xcb")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}")
  # The offscreen platform draws through GLX on any X display it finds
  # (loading the GL driver); no test sees the desktop's or tools/test's.
  # A test that needs a real X server runs under tools/on-display.
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT_MODIFICATION "DISPLAY=unset:")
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
