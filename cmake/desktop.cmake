# Desktop integration: the tray's D-Bus protocol code, the updater (libsoup 3
# for HTTP, libsodium for signatures) and their build configuration.

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)

# The release manifest is fetched from these URLs, in order; the second is
# only asked when the first fails. Packages must verify against the key: the
# base64 form of a minisign public-key file (comment line and key line).
set(THREADKEEP_UPDATE_ENDPOINTS
  "https://threadkeep.org/releases/latest.json;https://github.com/threadkeep/threadkeep/releases/latest/download/latest.json"
  CACHE STRING "Release manifest URLs, tried in order (a CMake list)")
set(THREADKEEP_UPDATE_PUBKEY "" CACHE STRING
  "Minisign public key for update packages (base64 of the public-key file); empty refuses every package")

# A copy that the package manager installed is not replaced; its update card
# links here instead ("{version}" stands for the offered version).
set(THREADKEEP_RELEASE_PAGE "https://github.com/threadkeep/threadkeep/releases/tag/v{version}"
  CACHE STRING "Release page of a version, for copies that a package manager updates")

list(LENGTH THREADKEEP_UPDATE_ENDPOINTS _tk_endpoint_count)
if(NOT _tk_endpoint_count EQUAL 2)
  message(FATAL_ERROR "THREADKEEP_UPDATE_ENDPOINTS must name exactly two URLs")
endif()
list(GET THREADKEEP_UPDATE_ENDPOINTS 0 THREADKEEP_UPDATE_ENDPOINT_1)
list(GET THREADKEEP_UPDATE_ENDPOINTS 1 THREADKEEP_UPDATE_ENDPOINT_2)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(THREADKEEP_UPDATE_TARGET "linux-x86_64")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(THREADKEEP_UPDATE_TARGET "linux-aarch64")
else()
  set(THREADKEEP_UPDATE_TARGET "linux-${CMAKE_SYSTEM_PROCESSOR}")
endif()
configure_file(${CMAKE_SOURCE_DIR}/src/shell/updates/updater_config.hpp.in ${CMAKE_BINARY_DIR}/generated/updater_config.hpp @ONLY)

foreach(program threadkeep threadkeep-testbuild)
  if(TARGET ${program})
    target_link_libraries(${program} PRIVATE PkgConfig::SODIUM PkgConfig::SOUP)
  endif()
endforeach()

# The shell's sources are compiled into the programs; the tests of the tray
# and the updater compile the few they exercise.
set(_tk_tray_sources src/shell/tray/dbus_menu.cpp src/shell/tray/status_notifier.cpp src/shell/tray/tray.cpp)
set(_tk_updater_sources src/shell/updates/minisign.cpp src/shell/updates/update_manifest.cpp src/shell/updates/updater.cpp
  src/shell/updates/updater_ownership.cpp)
if(TARGET test_tray)
  list(TRANSFORM _tk_tray_sources PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE _tk_tray_paths)
  target_sources(test_tray PRIVATE ${_tk_tray_paths})
endif()
foreach(test test_updater test_minisign test_update_manifest bench_updater)
  if(TARGET ${test})
    list(TRANSFORM _tk_updater_sources PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE _tk_updater_paths)
    target_sources(${test} PRIVATE ${_tk_updater_paths})
    target_link_libraries(${test} PRIVATE PkgConfig::SODIUM PkgConfig::SOUP)
  endif()
endforeach()
