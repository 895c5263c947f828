# Builds the page with Vite and compiles its files into a GResource bundle, so
# that one executable serves its own page.

find_program(NPM_EXECUTABLE npm REQUIRED)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

set(THREADKEEP_PAGE_DIR ${CMAKE_BINARY_DIR}/page)
set(THREADKEEP_PAGE_RESOURCE_C ${CMAKE_BINARY_DIR}/generated/page_resources.c)

file(GLOB_RECURSE THREADKEEP_PAGE_INPUTS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/ui/*.ts ${CMAKE_SOURCE_DIR}/ui/*.tsx ${CMAKE_SOURCE_DIR}/ui/*.css
  ${CMAKE_SOURCE_DIR}/ui/*.html ${CMAKE_SOURCE_DIR}/public/*)
list(FILTER THREADKEEP_PAGE_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$")

add_custom_command(
  OUTPUT ${THREADKEEP_PAGE_RESOURCE_C}
  COMMAND ${CMAKE_COMMAND} -E env TK_PAGE_OUT=${THREADKEEP_PAGE_DIR} ${NPM_EXECUTABLE} run --silent build -- --logLevel warn
  COMMAND ${CMAKE_COMMAND} -DPAGE_DIR=${THREADKEEP_PAGE_DIR} -DXML=${CMAKE_BINARY_DIR}/generated/page.gresource.xml
          -P ${CMAKE_SOURCE_DIR}/cmake/page_manifest.cmake
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${THREADKEEP_PAGE_DIR} --generate-source
          --target=${THREADKEEP_PAGE_RESOURCE_C} ${CMAKE_BINARY_DIR}/generated/page.gresource.xml
  DEPENDS ${THREADKEEP_PAGE_INPUTS} ${CMAKE_SOURCE_DIR}/vite.config.ts ${CMAKE_SOURCE_DIR}/package.json
          ${CMAKE_SOURCE_DIR}/cmake/page_manifest.cmake
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Building the page"
  VERBATIM)
add_custom_target(threadkeep_page DEPENDS ${THREADKEEP_PAGE_RESOURCE_C})

# The core's parse script: the page's parsers built by Vite as one script
# (vite.core.config.ts) and compiled into a GResource of its own, which the
# core's scan library links, so the program, threadkeep-invoke and the native
# tests all carry it.
set(THREADKEEP_CORE_SCRIPT_DIR ${CMAKE_BINARY_DIR}/core-script)
set(THREADKEEP_CORE_SCRIPT_C ${CMAKE_BINARY_DIR}/generated/scan/script_resource.c)
set(THREADKEEP_CORE_SCRIPT_H ${CMAKE_BINARY_DIR}/generated/scan/script_resource.h)
set(THREADKEEP_CORE_SCRIPT_XML ${CMAKE_BINARY_DIR}/generated/scan/core_script.gresource.xml)
file(WRITE ${THREADKEEP_CORE_SCRIPT_XML}.in
  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/org/threadkeep/core\">\n"
  "    <file>parse.js</file>\n  </gresource>\n</gresources>\n")
configure_file(${THREADKEEP_CORE_SCRIPT_XML}.in ${THREADKEEP_CORE_SCRIPT_XML} COPYONLY)
add_custom_command(
  OUTPUT ${THREADKEEP_CORE_SCRIPT_C} ${THREADKEEP_CORE_SCRIPT_H}
  COMMAND ${CMAKE_COMMAND} -E env TK_CORE_SCRIPT_OUT=${THREADKEEP_CORE_SCRIPT_DIR}
          ${NPM_EXECUTABLE} exec --offline -- vite build -c vite.core.config.ts --logLevel warn
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${THREADKEEP_CORE_SCRIPT_DIR} --generate-source --c-name tk_core_script
          --target=${THREADKEEP_CORE_SCRIPT_C} ${THREADKEEP_CORE_SCRIPT_XML}
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${THREADKEEP_CORE_SCRIPT_DIR} --generate-header --c-name tk_core_script
          --target=${THREADKEEP_CORE_SCRIPT_H} ${THREADKEEP_CORE_SCRIPT_XML}
  DEPENDS ${THREADKEEP_PAGE_INPUTS} ${CMAKE_SOURCE_DIR}/vite.core.config.ts ${CMAKE_SOURCE_DIR}/package.json
          ${THREADKEEP_CORE_SCRIPT_XML}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Building the core's parse script"
  VERBATIM)
