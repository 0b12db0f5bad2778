# cmake -DLAYERS=<cmake/Layers.cmake> -DWORK=<scratch folder> -P LinkRules.cmake
#
# Configures a scratch project with the build's layer rules over stand-ins of the components (nothing is
# compiled), once per case: each case draws one more link and expects the configuration to be refused
# with the rule's message, or accepted.
cmake_minimum_required(VERSION 3.25)

set(components TavloBytes TavloDispatch TavloCrypto TavloNet TavloVideo TavloAudio TavloProtocol TavloHealth TavloPairing
    TavloReceiver TavloSender TavloWebRtc TavloCameraInterface TavloCameraService TavloCameraPipeWire TavloCameraClient
    tavlo-camera TavloCamera tavlo-camera-view TavloElsewhere)

# from|to[|through]|verdict: TavloElsewhere stands for any library outside the rules in between.
set(cases
    "TavloProtocol|TavloSender||refused"
    "TavloProtocol|TavloPairing||refused"
    "TavloProtocol|TavloReceiver||refused"
    "TavloPairing|TavloProtocol||refused"
    "TavloBytes|TavloDispatch||refused"
    "TavloCrypto|TavloNet||refused"
    "TavloNet|TavloCrypto||refused"
    "TavloVideo|TavloNet|TavloElsewhere|refused"
    "TavloHealth|TavloReceiver||refused"
    "TavloAudio|TavloProtocol||refused"
    "TavloReceiver|TavloSender||refused"
    "TavloSender|TavloReceiver||refused"
    "TavloReceiver|TavloWebRtc||refused"
    "TavloCameraService|TavloProtocol||refused"
    "tavlo-camera-view|TavloSender|TavloElsewhere|refused"
    "TavloReceiver|TavloProtocol||accepted"
    "TavloSender|TavloPairing|TavloElsewhere|accepted"
    "TavloCameraService|TavloVideo||accepted"
    "TavloCameraPipeWire|TavloAudio||accepted")

set(failures 0)
set(index 0)
foreach(case ${cases})
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 from)
    list(GET fields 1 to)
    list(GET fields 2 through)
    list(GET fields 3 verdict)
    math(EXPR index "${index} + 1")
    set(project ${WORK}/case${index})
    file(REMOVE_RECURSE ${project})
    set(text "cmake_minimum_required(VERSION 3.25)\nproject(LayerProbe NONE)\ninclude(${LAYERS})\n")
    foreach(component ${components})
        string(APPEND text "add_library(${component} INTERFACE)\n")
    endforeach()
    if(through)
        string(APPEND text "target_link_libraries(${from} INTERFACE ${through})\n")
        string(APPEND text "target_link_libraries(${through} INTERFACE ${to})\n")
    else()
        string(APPEND text "target_link_libraries(${from} INTERFACE ${to})\n")
    endif()
    string(APPEND text "tavlo_check_layers()\n")
    file(WRITE ${project}/CMakeLists.txt "${text}")
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${project}/build RESULT_VARIABLE result
        OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(through)
        set(expected "${from} must not link ${to} (through ${through})")
    else()
        set(expected "${from} must not link ${to} (directly)")
    endif()
    # CMake wraps long messages.
    string(REGEX REPLACE "[ \t\r\n]+" " " flat "${output}")
    string(FIND "${flat}" "${expected}" found)
    if(verdict STREQUAL "refused" AND (result EQUAL 0 OR found EQUAL -1))
        message("${from} -> ${to}: expected the configuration to fail with \"${expected}\"; got:\n${output}")
        math(EXPR failures "${failures} + 1")
    elseif(verdict STREQUAL "accepted" AND NOT result EQUAL 0)
        message("${from} -> ${to}: expected the configuration to pass; got:\n${output}")
        math(EXPR failures "${failures} + 1")
    elseif(verdict STREQUAL "refused")
        message("${from} -> ${to}: refused: ${expected}")
    endif()
endforeach()
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} of ${index} link rule cases went wrong")
endif()
