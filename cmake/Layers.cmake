# The layers hold by the build: a component's headers are seen only through a folder of its own in the
# build tree, and only by the component itself and by what links it.
#
# tavlo_public_headers(<target>... [FOLDER <dir>] [ROOT <dir>])
#
# Every header of FOLDER (the current source folder unless given) is linked into
# <build>/include/<target>/<its path from ROOT>, ROOT being the repository root unless given, so that
# `#include "TavloCore/net/Socket.h"` reads the same from anywhere. A header goes to the listed target
# that compiles its source of the same name (or lists the header itself among its sources); a header
# without one goes to the first target. That folder is the target's PUBLIC include folder (INTERFACE
# for a header-only library, PRIVATE for a program): linking a component grants its headers, and an
# include across an arrow the links do not draw fails to compile.
#
# The headers are globbed with CONFIGURE_DEPENDS, so a header added later is picked up by the next build
# without any list to edit; links whose header is gone are removed. With UNCLAIMED, headers that an
# earlier call gave to a target are left to it.
function(tavlo_public_headers)
    cmake_parse_arguments(ARG "UNCLAIMED" "FOLDER;ROOT" "" ${ARGN})
    set(targets ${ARG_UNPARSED_ARGUMENTS})
    if(NOT targets)
        message(FATAL_ERROR "tavlo_public_headers: no target given")
    endif()
    if(NOT ARG_ROOT)
        set(ARG_ROOT ${PROJECT_SOURCE_DIR})
    endif()
    if(NOT ARG_FOLDER)
        set(ARG_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    cmake_path(RELATIVE_PATH ARG_FOLDER BASE_DIRECTORY ${ARG_ROOT} OUTPUT_VARIABLE folder_relative)
    file(GLOB headers CONFIGURE_DEPENDS ${ARG_FOLDER}/*.h)
    list(SORT headers)
    get_property(claimed GLOBAL PROPERTY TAVLO_CLAIMED_HEADERS)
    if(ARG_UNCLAIMED AND claimed)
        list(REMOVE_ITEM headers ${claimed})
    endif()
    set_property(GLOBAL APPEND PROPERTY TAVLO_CLAIMED_HEADERS ${headers})
    set_property(GLOBAL APPEND PROPERTY TAVLO_HEADER_TARGETS ${targets})

    # Each target's sources as absolute paths, to tell which header is whose.
    foreach(target ${targets})
        if(NOT TARGET ${target})
            message(FATAL_ERROR "tavlo_public_headers: ${target} is not a target")
        endif()
        get_target_property(source_dir ${target} SOURCE_DIR)
        get_target_property(sources ${target} SOURCES)
        set(owned_${target} "")
        foreach(source ${sources})
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE source)
            list(APPEND owned_${target} ${source})
        endforeach()
        set(links_${target} "")
    endforeach()

    foreach(header ${headers})
        cmake_path(REPLACE_EXTENSION header LAST_ONLY .cpp OUTPUT_VARIABLE source)
        list(GET targets 0 owner)
        foreach(target ${targets})
            if(header IN_LIST owned_${target} OR source IN_LIST owned_${target})
                set(owner ${target})
                break()
            endif()
        endforeach()
        cmake_path(RELATIVE_PATH header BASE_DIRECTORY ${ARG_ROOT} OUTPUT_VARIABLE relative)
        list(APPEND links_${owner} ${relative})
    endforeach()

    foreach(target ${targets})
        set(folder ${CMAKE_BINARY_DIR}/include/${target})
        # Only what changed is touched, and only this source folder's part: a target may take headers
        # from several folders.
        file(GLOB existing LIST_DIRECTORIES false RELATIVE ${folder} ${folder}/${folder_relative}/*)
        foreach(relative ${existing})
            if(NOT relative IN_LIST links_${target})
                file(REMOVE ${folder}/${relative})
            endif()
        endforeach()
        foreach(relative ${links_${target}})
            set(link ${folder}/${relative})
            set(points_to "")
            if(IS_SYMLINK ${link})
                file(READ_SYMLINK ${link} points_to)
            endif()
            if(NOT points_to STREQUAL ${ARG_ROOT}/${relative})
                cmake_path(GET link PARENT_PATH parent)
                file(MAKE_DIRECTORY ${parent})
                file(REMOVE ${link})
                file(CREATE_LINK ${ARG_ROOT}/${relative} ${link} SYMBOLIC)
            endif()
        endforeach()
        file(MAKE_DIRECTORY ${folder})

        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY")
            target_include_directories(${target} INTERFACE ${folder})
        elseif(type STREQUAL "EXECUTABLE")
            target_include_directories(${target} PRIVATE ${folder})
        else()
            target_include_directories(${target} PUBLIC ${folder})
        endif()
    endforeach()
endfunction()

# A target made without tavlo_public_headers (a new component's folder, say) still sees its own headers
# and grants them to what links it: each folder its sources are in gives it the headers nobody claimed.
function(tavlo_unlisted_headers)
    get_property(listed GLOBAL PROPERTY TAVLO_HEADER_TARGETS)
    set(directories ${PROJECT_SOURCE_DIR})
    while(directories)
        list(POP_FRONT directories directory)
        get_property(children DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
        list(APPEND directories ${children})
        get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target ${targets})
            get_target_property(type ${target} TYPE)
            if(target IN_LIST listed OR NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
                continue()
            endif()
            get_target_property(sources ${target} SOURCES)
            set(folders "")
            foreach(source ${sources})
                cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${directory} NORMALIZE OUTPUT_VARIABLE source)
                cmake_path(GET source PARENT_PATH folder)
                cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${folder} inside)
                cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${folder} generated)
                if(inside AND NOT generated)
                    list(APPEND folders ${folder})
                endif()
            endforeach()
            list(REMOVE_DUPLICATES folders)
            foreach(folder ${folders})
                tavlo_public_headers(${target} FOLDER ${folder} UNCLAIMED)
            endforeach()
        endforeach()
    endwhile()
endfunction()

# Fails the configuration when `target` would link any of the given libraries, directly or through
# the libraries it links: the layers hold by the build, not by habit.
function(tavlo_forbid_links target)
    set(seen "")
    set(queue ${target})
    while(queue)
        list(POP_FRONT queue current)
        if(current IN_LIST seen OR NOT TARGET ${current})
            continue()
        endif()
        list(APPEND seen ${current})
        get_target_property(type ${current} TYPE)
        set(links "")
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(direct ${current} LINK_LIBRARIES)
            if(direct)
                list(APPEND links ${direct})
            endif()
        endif()
        get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
        if(interface)
            list(APPEND links ${interface})
        endif()
        foreach(link ${links})
            if(link IN_LIST ARGN)
                if(current STREQUAL target)
                    set(how "directly")
                else()
                    set(how "through ${current}")
                endif()
                message(FATAL_ERROR "${target} must not link ${link} (${how}): the layers forbid it")
            endif()
            list(APPEND queue ${link})
        endforeach()
    endwhile()
endfunction()

# tavlo_layer(<component> AMONG <components> MAY_USE <components>)
#
# The order inside a set of components: <component> may link only the ones it MAY_USE (directly or
# through one another); linking any other of the set fails the configuration.
function(tavlo_layer component)
    cmake_parse_arguments(ARG "" "" "AMONG;MAY_USE" ${ARGN})
    if(NOT TARGET ${component})
        message(FATAL_ERROR "tavlo_layer: ${component} is not a target")
    endif()
    set(forbidden ${ARG_AMONG})
    list(REMOVE_ITEM forbidden ${component} ${ARG_MAY_USE})
    if(forbidden)
        tavlo_forbid_links(${component} ${forbidden})
    endif()
endfunction()

# The rules of the whole build, checked at the end of the configuration.
function(tavlo_check_layers)
    # The core's own order: each component links only those below it (drawn in TavloCore/CMakeLists.txt).
    set(core TavloBytes TavloDispatch TavloCrypto TavloNet TavloVideo TavloAudio TavloProtocol TavloHealth
        TavloPairing TavloReceiver TavloSender TavloWebRtc)
    tavlo_layer(TavloBytes AMONG ${core} MAY_USE)
    tavlo_layer(TavloDispatch AMONG ${core} MAY_USE TavloBytes)
    tavlo_layer(TavloCrypto AMONG ${core} MAY_USE TavloBytes)
    tavlo_layer(TavloNet AMONG ${core} MAY_USE TavloBytes TavloDispatch)
    tavlo_layer(TavloVideo AMONG ${core} MAY_USE TavloBytes TavloDispatch)
    tavlo_layer(TavloAudio AMONG ${core} MAY_USE TavloBytes)
    tavlo_layer(TavloHealth AMONG ${core} MAY_USE TavloBytes)
    tavlo_layer(TavloProtocol AMONG ${core} MAY_USE TavloBytes TavloDispatch TavloCrypto TavloNet)
    tavlo_layer(TavloPairing AMONG ${core} MAY_USE TavloBytes TavloDispatch TavloCrypto TavloNet)
    tavlo_layer(TavloReceiver AMONG ${core} MAY_USE TavloBytes TavloDispatch TavloCrypto TavloNet TavloVideo
        TavloAudio TavloHealth TavloProtocol)
    tavlo_layer(TavloSender AMONG ${core} MAY_USE TavloBytes TavloDispatch TavloCrypto TavloNet TavloVideo
        TavloAudio TavloHealth TavloProtocol TavloPairing)
    tavlo_layer(TavloWebRtc AMONG ${core} MAY_USE TavloBytes TavloDispatch TavloCrypto TavloNet TavloVideo
        TavloAudio TavloHealth TavloProtocol TavloReceiver)

    # The camera service and whatever only watches or feeds the camera stay outside the protocol, the
    # pairing and the cryptography.
    foreach(target TavloCameraInterface TavloCameraService TavloCameraPipeWire TavloCameraClient tavlo-camera
            TavloCamera tavlo-camera-view)
        tavlo_forbid_links(${target} TavloCore TavloProtocol TavloPairing TavloCrypto TavloReceiver TavloSender
            OpenSSL::Crypto OpenSSL::SSL PkgConfig::SECRET)
    endforeach()
endfunction()
