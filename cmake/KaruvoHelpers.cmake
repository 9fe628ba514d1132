# Shared warning set for every Karuvo target.
function(karuvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
  if(KARUVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# karuvo_library(name SOURCES ... DEPS ...): one static library per src/ folder.
function(karuvo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  karuvo_warnings(${name})
endfunction()

# Every test is labelled with its folder under tests/ (ctest -L net), plus any LABELS given.
function(karuvo_test_labels name)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set_tests_properties(${name} PROPERTIES LABELS "${folder};${ARGN}")
endfunction()

# karuvo_add_test(name COMMAND ...): every test is registered here, so that each runs with a HOME and XDG folders of
# its own, and copies of its own of the karuvo and karuvo-cli it names (tests/support/own_home.sh).
function(karuvo_add_test name)
  cmake_parse_arguments(ARG "" "" "COMMAND" ${ARGN})
  # add_test finds a target's file only in the first place, which the wrapper now takes.
  list(POP_FRONT ARG_COMMAND program)
  set(emulator)
  if(TARGET ${program})
    # A program built for another system runs through its emulator (Wine for Windows), inside the wrapper.
    get_target_property(emulator ${program} CROSSCOMPILING_EMULATOR)
    if(NOT emulator OR NOT CMAKE_CROSSCOMPILING)
      set(emulator)
    endif()
    set(program $<TARGET_FILE:${program}>)
  endif()
  add_test(NAME ${name} COMMAND bash ${PROJECT_SOURCE_DIR}/tests/support/own_home.sh ${emulator} ${program}
                                ${ARG_COMMAND})
  if(emulator AND KARUVO_WINEPREFIX)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endfunction()

# karuvo_gtest(name SOURCES ... DEPS ... [LABELS ...]): one GoogleTest program, registered with CTest.
function(karuvo_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE KARUVO_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  karuvo_warnings(${name})
  karuvo_add_test(${name} COMMAND ${name})
  karuvo_test_labels(${name} ${ARG_LABELS})
endfunction()

# karuvo_qtest(name SOURCES ... DEPS ... [LABELS ...]): one QtTest program with its own main, run under the
# offscreen platform.
function(karuvo_qtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} Qt6::Test)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE KARUVO_TEST_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  karuvo_warnings(${name})
  karuvo_add_test(${name} COMMAND bash ${PROJECT_SOURCE_DIR}/tests/support/qtest_order.sh $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  karuvo_test_labels(${name} ${ARG_LABELS})
endfunction()

# karuvo_command_test(name COMMAND ... [TIMEOUT s] [LABELS ...]): a test that runs a script or program as given.
function(karuvo_command_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "COMMAND;LABELS" ${ARGN})
  karuvo_add_test(${name} COMMAND ${ARG_COMMAND})
  if(ARG_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
  karuvo_test_labels(${name} ${ARG_LABELS})
endfunction()

# karuvo_x11_test(name COMMAND ... [TIMEOUT s] [LABELS ...]): the command on an X server of its own, started and
# stopped by tests/support/with_xvfb.sh; labelled x11 as well. Not registered when Xvfb is missing.
function(karuvo_x11_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "COMMAND;LABELS" ${ARGN})
  find_program(KARUVO_XVFB Xvfb)
  if(NOT KARUVO_XVFB)
    message(WARNING "Xvfb not found: ${name} is not registered (run scripts/setup.sh)")
    return()
  endif()
  karuvo_command_test(${name} COMMAND bash ${PROJECT_SOURCE_DIR}/tests/support/with_xvfb.sh ${ARG_COMMAND}
                      TIMEOUT ${ARG_TIMEOUT} LABELS x11 ${ARG_LABELS})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb")
endfunction()
