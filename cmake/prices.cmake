# The core's price table, generated from the price package's bundled data:
# updating prices is updating the package (no network at build or run time).
find_program(NPM_EXECUTABLE npm REQUIRED)
set(THREADKEEP_PRICE_TABLE ${CMAKE_BINARY_DIR}/generated/pricing/price_table_data.hpp)
add_custom_command(
  OUTPUT ${THREADKEEP_PRICE_TABLE}
  COMMAND ${NPM_EXECUTABLE} exec --offline -- tsx scripts/gen-prices.ts ${THREADKEEP_PRICE_TABLE}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/gen-prices.ts ${CMAKE_SOURCE_DIR}/package-lock.json
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Generating the price table"
  VERBATIM)
add_custom_target(threadkeep_price_table DEPENDS ${THREADKEEP_PRICE_TABLE})
