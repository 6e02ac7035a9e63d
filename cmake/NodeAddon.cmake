# Node-API headers come from the pinned npm packages in node_modules, never
# from the web: node-api-headers for the C API, node-addon-api for the C++ wrapper.

find_program(NODE_EXECUTABLE node REQUIRED)

function(sorvanti_node_include package out_var)
  execute_process(
    COMMAND "${NODE_EXECUTABLE}" -p
            "require('path').resolve(require('${package}').include_dir.replace(/\"/g, ''))"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "${package} not found from ${PROJECT_SOURCE_DIR}: install the "
                        "package's dependencies (in a checkout: npm ci --ignore-scripts)")
  endif()
  set(${out_var} "${dir}" PARENT_SCOPE)
endfunction()

sorvanti_node_include(node-api-headers NODE_API_HEADERS_DIR)
sorvanti_node_include(node-addon-api NODE_ADDON_API_DIR)

add_library(sorvanti_napi INTERFACE)
target_include_directories(sorvanti_napi SYSTEM INTERFACE
  "${NODE_API_HEADERS_DIR}" "${NODE_ADDON_API_DIR}")
# A worker thread terminated while a call of it runs still completes that call
# in the dying environment, where no exception can be thrown: swallowing it
# there, instead of node-addon-api's fatal error, keeps the host process alive.
target_compile_definitions(sorvanti_napi INTERFACE
  NAPI_VERSION=8 NAPI_DISABLE_CPP_EXCEPTIONS NODE_ADDON_API_DISABLE_DEPRECATED
  NODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS)

# On Windows an addon links the Node-API functions from an import library. Ours
# is made from node-api-headers' list as a delay-load library for "node.exe":
# nothing is bound when the module loads, and src/Sorvanti_host.cpp binds each
# function on its first call to the executable that loaded the module, whatever
# its name (node.exe, electron.exe, an application's own).
if(WIN32)
  if(NOT CMAKE_DLLTOOL)
    find_program(CMAKE_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool REQUIRED)
  endif()
  execute_process(
    COMMAND "${NODE_EXECUTABLE}" -p "require('node-api-headers').def_paths.node_api_def"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    OUTPUT_VARIABLE node_api_def OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(node_api_delaylib "${CMAKE_BINARY_DIR}/node_api_delay.a")
  execute_process(
    COMMAND "${CMAKE_DLLTOOL}" -d "${node_api_def}" -y "${node_api_delaylib}" -D node.exe
    RESULT_VARIABLE dlltool_result)
  if(NOT dlltool_result EQUAL 0)
    message(FATAL_ERROR "${CMAKE_DLLTOOL} could not make the Node-API import library from ${node_api_def}")
  endif()
  target_link_libraries(sorvanti_napi INTERFACE "${node_api_delaylib}" delayimp)
endif()
