# Include paths follow the link graph. Sources spell includes from the repository root
# ("Platform/XML/XMLDocument.hpp"), but the root itself is never an include directory:
# each target gets a folder of its own in the build tree holding one symlink named after
# its source folder's path from the root, and exports that folder with <scope>. A target
# thus sees its own folder and those of the libraries it links, and an include that
# points up the layers (or across to a library not linked) is not found.
function(velmora_expose_folder target scope folder)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${folder})
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  # Rebuilt at each configure so that a renamed folder leaves no stale link behind
  # (the removal deletes the link, never what it points to).
  file(REMOVE_RECURSE ${root})
  get_filename_component(parent ${root}/${relative} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${folder} ${root}/${relative} SYMBOLIC)
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
endfunction()

# <text> with the characters that CMake regular expressions treat specially escaped.
function(velmora_regex_escape out text)
  string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The files named <extension> under <root>, leaving out sub-folders that hold a
# CMakeLists.txt of their own (another library or program).
function(velmora_folder_files out root extension)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${root}/*${extension})
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${root}/*/CMakeLists.txt)
  foreach(list_file ${nested})
    get_filename_component(folder ${list_file} DIRECTORY)
    velmora_regex_escape(folder "${folder}")
    list(FILTER files EXCLUDE REGEX "^${folder}/")
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# The .cpp files of the current folder's library or test suite.
function(velmora_folder_sources out)
  velmora_folder_files(sources ${CMAKE_CURRENT_SOURCE_DIR} .cpp)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# One library per layout folder. Sources are picked up from the folder so that
# adding a type means adding its .hpp/.cpp pair and nothing else. PUBLIC_DEPS are
# the libraries whose headers this library's headers include; PRIVATE_DEPS those
# only its sources use.
function(velmora_library target)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  velmora_folder_sources(sources)
  if(sources)
    add_library(${target} STATIC ${sources})
    velmora_expose_folder(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    velmora_expose_folder(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC_DEPS})
  endif()
endfunction()

# One GoogleTest executable per test folder, mirroring a source folder. DEPS are what
# the tests include: the library under test and any library its tests reach directly.
# THREAD_SUITES names the suites that also run under ThreadSanitizer: their tests get
# the label `thread` and the executable joins the velmora_thread_tests target
# (scripts/test --thread builds that target and runs `ctest -L thread`).
# ENVIRONMENT sets variables (NAME=value) for every test of the suite. Every suite has the
# same main (tests/Support/Main), which takes the locale from the environment.
function(velmora_test_suite target)
  cmake_parse_arguments(ARG "" "" "DEPS;THREAD_SUITES;ENVIRONMENT" ${ARGN})
  velmora_folder_sources(sources)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  velmora_expose_folder(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} velmora_test_main GTest::gmock Threads::Threads)
  target_compile_definitions(${target} PRIVATE VELMORA_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    VELMORA_LOCALES_DIR="${VELMORA_LOCALES_DIR}")
  set(discovery DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  if(ARG_ENVIRONMENT)
    list(APPEND discovery PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  if(NOT ARG_THREAD_SUITES)
    gtest_discover_tests(${target} ${discovery})
    return()
  endif()
  list(TRANSFORM ARG_THREAD_SUITES APPEND ".*" OUTPUT_VARIABLE patterns)
  list(JOIN patterns ":" filter)
  gtest_discover_tests(${target} ${discovery} TEST_FILTER "-${filter}")
  gtest_discover_tests(${target} ${discovery} TEST_FILTER "${filter}" PROPERTIES LABELS thread)
  if(NOT TARGET velmora_thread_tests)
    add_custom_target(velmora_thread_tests)
  endif()
  add_dependencies(velmora_thread_tests ${target})
endfunction()

# A CTest test that preprocesses `#include "<header>"` with the include directories
# <target> compiles with. HIDDEN: passes only when the header is not found, proving
# that the layering keeps it out of the target's reach. VISIBLE: passes when it is
# found (the control that the check itself sees what the target sees).
#
# FROM <library>: the header is a third-party one, included as <header> and
# looked for in that library's include directories (a Qt module's, say), so
# that the test can show that a layer does not reach a library it must not use.
function(velmora_include_test target expectation header)
  cmake_parse_arguments(ARG "" "FROM" "" ${ARGN})
  if(ARG_FROM)
    get_target_property(library_directories ${ARG_FROM} INTERFACE_INCLUDE_DIRECTORIES)
    set(found FALSE)
    foreach(directory ${library_directories})
      if(EXISTS ${directory}/${header})
        set(found TRUE)
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "velmora_include_test: ${header} is not among ${ARG_FROM}'s headers, so the test would prove nothing")
    endif()
    set(line "#include <${header}>\n")
  elseif(NOT EXISTS ${PROJECT_SOURCE_DIR}/${header})
    message(FATAL_ERROR "velmora_include_test: ${header} does not exist, so the test would prove nothing")
  else()
    set(line "#include \"${header}\"\n")
  endif()
  set(name "Layering.${target}.${expectation}.${header}")
  string(MAKE_C_IDENTIFIER "${name}" snippet_name)
  set(snippet ${CMAKE_CURRENT_BINARY_DIR}/layering/${snippet_name}.cpp)
  file(CONFIGURE OUTPUT ${snippet} CONTENT "${line}")
  # The compiler's own directories stay implicit, as in the real compile: naming
  # /usr/include with -I would break libstdc++'s #include_next.
  velmora_regex_escape(implicit "${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES}")
  list(JOIN implicit "|" implicit)
  set(directories "$<FILTER:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,EXCLUDE,^(${implicit})$>")
  add_test(NAME ${name}
    COMMAND ${CMAKE_CXX_COMPILER} ${CMAKE_CXX20_STANDARD_COMPILE_OPTION} -E -o /dev/null "-I$<JOIN:${directories},;-I>" ${snippet}
    COMMAND_EXPAND_LISTS)
  # The compiler's messages follow the locale (a Russian desktop's translates them).
  set_tests_properties(${name} PROPERTIES ENVIRONMENT LC_ALL=C)
  if(expectation STREQUAL "HIDDEN")
    velmora_regex_escape(pattern "${header}")
    # g++ says "<header>: No such file or directory", clang++ "'<header>' file not found".
    set_tests_properties(${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "${pattern}'?(: No such file or directory| file not found)")
  elseif(NOT expectation STREQUAL "VISIBLE")
    message(FATAL_ERROR "velmora_include_test: expectation is HIDDEN or VISIBLE, not ${expectation}")
  endif()
endfunction()

# CTest tests that nlohmann/json stays private to the libraries that link it.
# nlohmann sits among the compiler's own include directories, so leaving it out of
# a target's include path hides nothing; instead the tests put a header that fails
# in front of <nlohmann/json.hpp>. Layering.<target>.NO_JSON compiles every header
# of <target>'s folder but the *Coding.hpp ones (included only by serialising
# sources, which link nlohmann themselves) in one translation unit, syntax only,
# with the include directories <target> compiles with; it passes when none of
# them reaches nlohmann/json.hpp (json_fwd.hpp stays allowed). With CONTROL, the test
# Layering.<target>.HIDDEN.nlohmann/json.hpp shows that such a translation unit
# reaching for <nlohmann/json.hpp> fails.
function(velmora_private_json_test target)
  cmake_parse_arguments(ARG "CONTROL" "" "" ${ARGN})
  set(shadow ${PROJECT_BINARY_DIR}/layering/nlohmann-shadow)
  set(message "nlohmann/json.hpp is private: include it, or a *Coding.hpp header, only where nlohmann is linked")
  file(CONFIGURE OUTPUT ${shadow}/nlohmann/json.hpp CONTENT "#error \"${message}\"\n")
  get_target_property(folder ${target} SOURCE_DIR)
  velmora_folder_files(headers ${folder} .hpp)
  list(FILTER headers EXCLUDE REGEX "Coding\\.hpp$")
  if(NOT headers)
    message(FATAL_ERROR "velmora_private_json_test: ${target} has no headers to check")
  endif()
  set(content "")
  foreach(header ${headers})
    file(RELATIVE_PATH header ${PROJECT_SOURCE_DIR} ${header})
    string(APPEND content "#include \"${header}\"\n")
  endforeach()
  set(snippet ${CMAKE_CURRENT_BINARY_DIR}/layering/${target}_no_json.cpp)
  file(CONFIGURE OUTPUT ${snippet} CONTENT "${content}")
  velmora_regex_escape(implicit "${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES}")
  list(JOIN implicit "|" implicit)
  set(directories "$<FILTER:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,EXCLUDE,^(${implicit})$>")
  # -fPIC because Qt's headers insist on it.
  set(compile ${CMAKE_CXX_COMPILER} ${CMAKE_CXX20_STANDARD_COMPILE_OPTION} -fPIC -fsyntax-only -I${shadow})
  add_test(NAME Layering.${target}.NO_JSON COMMAND ${compile} "-I$<JOIN:${directories},;-I>" ${snippet}
    COMMAND_EXPAND_LISTS)
  if(ARG_CONTROL)
    set(control ${CMAKE_CURRENT_BINARY_DIR}/layering/${target}_json.cpp)
    file(CONFIGURE OUTPUT ${control} CONTENT "#include <nlohmann/json.hpp>\n")
    set(name Layering.${target}.HIDDEN.nlohmann/json.hpp)
    add_test(NAME ${name} COMMAND ${compile} "-I$<JOIN:${directories},;-I>" ${control} COMMAND_EXPAND_LISTS)
    velmora_regex_escape(pattern "${message}")
    set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${pattern}" ENVIRONMENT LC_ALL=C)
  endif()
endfunction()
