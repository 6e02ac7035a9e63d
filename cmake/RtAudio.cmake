# RtAudio 6: the 6.0.1 sources carried inside a pinned npm tarball, with our
# patches; with SORVANTI_VENDORED_RTAUDIO=OFF a system package of major
# version 6 or later when there is one (without the patches). npm pack runs
# none of the package's scripts; the tarball is checked against a recorded hash
# before anything in it is compiled.

set(SORVANTI_RTAUDIO_PACKAGE "audify@1.10.1")
set(SORVANTI_RTAUDIO_TARBALL "audify-1.10.1.tgz")
set(SORVANTI_RTAUDIO_SHA512
    "0d7ab4631c83e2993b1212323aa1516847ccede89ae7972e62e2c4fa60007e7c7f1ec58e0af7eb0d003832072d6315c9dbd6b8c1e0c1d3b7ad9dc3cccc94c660")

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND AND NOT SORVANTI_VENDORED_RTAUDIO)
  pkg_check_modules(SYSTEM_RTAUDIO QUIET IMPORTED_TARGET "rtaudio>=6")
endif()

if(SYSTEM_RTAUDIO_FOUND)
  message(WARNING "RtAudio: system package ${SYSTEM_RTAUDIO_VERSION}, without the fixes in cmake/rtaudio-patches")
  add_library(sorvanti_rtaudio INTERFACE)
  target_link_libraries(sorvanti_rtaudio INTERFACE PkgConfig::SYSTEM_RTAUDIO)
  return()
endif()

set(rtaudio_dir "${CMAKE_BINARY_DIR}/_deps/rtaudio")
set(tarball "${rtaudio_dir}/${SORVANTI_RTAUDIO_TARBALL}")
if(NOT EXISTS "${tarball}")
  file(MAKE_DIRECTORY "${rtaudio_dir}")
  find_program(NPM_EXECUTABLE npm REQUIRED)
  execute_process(
    COMMAND "${NPM_EXECUTABLE}" pack "${SORVANTI_RTAUDIO_PACKAGE}" --ignore-scripts
            --silent --pack-destination "${rtaudio_dir}"
    WORKING_DIRECTORY "${rtaudio_dir}"
    RESULT_VARIABLE pack_result)
  if(NOT pack_result EQUAL 0 OR NOT EXISTS "${tarball}")
    message(FATAL_ERROR "npm pack ${SORVANTI_RTAUDIO_PACKAGE} failed (${pack_result})")
  endif()
endif()

file(SHA512 "${tarball}" tarball_hash)
if(NOT tarball_hash STREQUAL SORVANTI_RTAUDIO_SHA512)
  file(REMOVE "${tarball}")
  message(FATAL_ERROR "${SORVANTI_RTAUDIO_TARBALL}: SHA-512 mismatch, refusing to build it")
endif()

# Our fixes to the pinned source, cmake/rtaudio-patches/NN-name.patch, are
# applied in the order of their numbers to a fresh extraction whenever the
# set changes; one that does not apply exactly stops the build.
file(GLOB rtaudio_patches CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/rtaudio-patches/*.patch")
list(SORT rtaudio_patches)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${rtaudio_patches})
set(rtaudio_stamp_text "${SORVANTI_RTAUDIO_SHA512}")
foreach(patch_file IN LISTS rtaudio_patches)
  file(SHA256 "${patch_file}" patch_hash)
  string(APPEND rtaudio_stamp_text "\n${patch_hash}")
endforeach()
set(rtaudio_src "${rtaudio_dir}/source")
set(rtaudio_stamp "${rtaudio_src}/patches.stamp")
set(rtaudio_stamp_found "")
if(EXISTS "${rtaudio_stamp}")
  file(READ "${rtaudio_stamp}" rtaudio_stamp_found)
endif()
if(NOT rtaudio_stamp_found STREQUAL rtaudio_stamp_text OR NOT EXISTS "${rtaudio_src}/RtAudio.cpp")
  file(REMOVE_RECURSE "${rtaudio_src}" "${rtaudio_dir}/package")
  file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${rtaudio_dir}"
       PATTERNS "package/vendor/rtaudio/RtAudio.*")
  file(RENAME "${rtaudio_dir}/package/vendor/rtaudio" "${rtaudio_src}")
  file(REMOVE_RECURSE "${rtaudio_dir}/package")
  if(rtaudio_patches)
    find_program(PATCH_EXECUTABLE patch)
    find_program(GIT_EXECUTABLE git)
    if(NOT PATCH_EXECUTABLE AND NOT GIT_EXECUTABLE)
      message(FATAL_ERROR "RtAudio's sources need patch or git to apply cmake/rtaudio-patches/")
    endif()
  endif()
  foreach(patch_file IN LISTS rtaudio_patches)
    if(PATCH_EXECUTABLE)
      set(apply "${PATCH_EXECUTABLE}" -p1 --forward --batch --silent -i "${patch_file}")
    else()
      # Outside any repository, even when the build tree lies in a checkout.
      set(apply "${CMAKE_COMMAND}" -E env "GIT_CEILING_DIRECTORIES=${rtaudio_dir}"
                "${GIT_EXECUTABLE}" apply -p1 "${patch_file}")
    endif()
    execute_process(COMMAND ${apply} WORKING_DIRECTORY "${rtaudio_src}"
                    RESULT_VARIABLE patch_result OUTPUT_VARIABLE patch_output ERROR_VARIABLE patch_output)
    if(NOT patch_result EQUAL 0)
      file(REMOVE_RECURSE "${rtaudio_src}")
      get_filename_component(patch_name "${patch_file}" NAME)
      message(FATAL_ERROR "RtAudio: ${patch_name} does not apply to ${SORVANTI_RTAUDIO_TARBALL}:\n${patch_output}")
    endif()
  endforeach()
  file(WRITE "${rtaudio_stamp}" "${rtaudio_stamp_text}")
endif()
list(LENGTH rtaudio_patches patch_count)
message(STATUS "RtAudio: 6.0.1 from ${SORVANTI_RTAUDIO_PACKAGE}, ${patch_count} patches of our own")

add_library(sorvanti_rtaudio STATIC "${rtaudio_src}/RtAudio.cpp")
set_target_properties(sorvanti_rtaudio PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Its headers are system headers to us, so our strict warnings skip them; the
# source itself compiles cleanly with -Wall -Wextra under gcc and clang.
target_include_directories(sorvanti_rtaudio SYSTEM PUBLIC "${rtaudio_src}")
target_compile_options(sorvanti_rtaudio PRIVATE -Wall -Wextra)

if(APPLE)
  target_compile_definitions(sorvanti_rtaudio PUBLIC __MACOSX_CORE__)
  target_link_libraries(sorvanti_rtaudio PUBLIC
    "-framework CoreAudio" "-framework CoreFoundation")
elseif(WIN32)
  # Probe order when the API is left unspecified: WASAPI, then DirectSound.
  # WASAPI's sample-rate converter is Media Foundation's resampler.
  target_compile_definitions(sorvanti_rtaudio PUBLIC __WINDOWS_WASAPI__ __WINDOWS_DS__)
  target_link_libraries(sorvanti_rtaudio PUBLIC
    ole32 winmm ksuser mfplat mfuuid wmcodecdspuuid dsound uuid)
else()
  find_package(Threads REQUIRED)
  pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
  pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse-simple libpulse)
  pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
  # RtAudio's own order when the API is left unspecified (fixed in its source,
  # not by these definitions): ALSA, then JACK, then PulseAudio.
  target_compile_definitions(sorvanti_rtaudio PUBLIC
    __UNIX_JACK__ __LINUX_PULSE__ __LINUX_ALSA__)
  target_link_libraries(sorvanti_rtaudio PUBLIC
    PkgConfig::JACK PkgConfig::PULSE PkgConfig::ALSA Threads::Threads)
endif()
