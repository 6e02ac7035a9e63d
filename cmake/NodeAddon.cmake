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
