# cmake -DLAYERS=<cmake/Layers.cmake> -DWORK=<scratch folder> -DCXX=<compiler> -DGENERATOR=<generator>
#       -P NewHeaders.cmake
#
# A scratch project whose component `Added` names no headers (as a new folder's CMakeLists would not):
# what links it sees its headers, what does not is refused them, and a header added after the first
# build is seen by the next build without configuring by hand.
cmake_minimum_required(VERSION 3.25)

set(project ${WORK}/new-headers)
file(REMOVE_RECURSE ${project})
file(WRITE ${project}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(LayerProbe CXX)
include(${LAYERS})
add_subdirectory(added)
add_library(User STATIC user/User.cpp)
target_link_libraries(User PRIVATE Added)
add_library(Stranger STATIC stranger/Stranger.cpp)
tavlo_unlisted_headers()
")
file(WRITE ${project}/added/CMakeLists.txt "add_library(Added STATIC Added.cpp)\n")
file(WRITE ${project}/added/Added.h "#pragma once\n#include \"added/Format.h\"\nint added();\n")
file(WRITE ${project}/added/Format.h "#pragma once\ninline constexpr int rate = 48000;\n")
file(WRITE ${project}/added/Added.cpp "#include \"added/Added.h\"\nint added() { return rate; }\n")
file(WRITE ${project}/user/User.cpp "#include \"added/Added.h\"\nint user() { return added(); }\n")
file(WRITE ${project}/stranger/Stranger.cpp "#include \"added/Added.h\"\nint stranger() { return added(); }\n")

function(run expectation)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(REPLACE ";" " " command "${ARGN}")
    if(expectation STREQUAL "passes" AND NOT result EQUAL 0)
        message(FATAL_ERROR "expected `${command}` to pass; got:\n${output}")
    elseif(expectation STREQUAL "refuses")
        if(result EQUAL 0)
            message(FATAL_ERROR "expected `${command}` to fail")
        endif()
        string(REGEX MATCH "[^\n]*error[^\n]*" first "${output}")
        if(NOT first MATCHES "added/Added.h")
            message(FATAL_ERROR "expected added/Added.h not to be found; got:\n${output}")
        endif()
        message("refused as it should be: ${first}")
    endif()
endfunction()

set(build ${project}/build)
run(passes ${CMAKE_COMMAND} -S ${project} -B ${build} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX})
run(passes ${CMAKE_COMMAND} --build ${build} --target User)
run(refuses ${CMAKE_COMMAND} --build ${build} --target Stranger)

file(WRITE ${project}/added/Later.h "#pragma once\ninline int later() { return 2; }\n")
file(WRITE ${project}/user/User.cpp "#include \"added/Added.h\"\n#include \"added/Later.h\"\nint user() { return added() + later(); }\n")
run(passes ${CMAKE_COMMAND} --build ${build} --target User)
