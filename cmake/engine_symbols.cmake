# The scan calls a few entry points that javascriptcoregtk-4.1 exports beside
# its public interface (declared by hand in src/scan/engine_private.hpp). A
# WebKitGTK release may drop or rename any of them; configuration then stops
# here, naming the entry point, instead of the link failing later or the
# program failing to start.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

set(THREADKEEP_ENGINE_PRIVATE_ENTRY_POINTS
    JSSynchronousGarbageCollectForDebugging
    JSGetMemoryUsageStatistics
    JSContextGroupSetExecutionTimeLimit
    WTF::releaseFastMallocFreeMemory)

cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_QUIET ON)
set(CMAKE_REQUIRED_INCLUDES ${SCRIPT_ENGINE_INCLUDE_DIRS} ${CMAKE_SOURCE_DIR}/src)
set(CMAKE_REQUIRED_LIBRARIES ${SCRIPT_ENGINE_LINK_LIBRARIES})
foreach(entry IN LISTS THREADKEEP_ENGINE_PRIVATE_ENTRY_POINTS)
  string(MAKE_C_IDENTIFIER "THREADKEEP_ENGINE_EXPORTS_${entry}" result)
  # Checked at every configuration: the library may have changed under a
  # build directory that already passed.
  unset(${result} CACHE)
  # Taking the address through a volatile keeps the reference to the link.
  check_cxx_source_compiles("
#include \"scan/engine_private.hpp\"
int main() {
  auto volatile entry = &${entry};
  return entry == nullptr;
}" ${result})
  if(NOT ${result})
    message(FATAL_ERROR
      "javascriptcoregtk-4.1 ${SCRIPT_ENGINE_VERSION} does not export ${entry}, which the scan calls "
      "(declared in src/scan/engine_private.hpp); check that entry point against this WebKitGTK release.")
  endif()
endforeach()
cmake_pop_check_state()
message(STATUS "javascriptcoregtk-4.1 ${SCRIPT_ENGINE_VERSION} exports the scan's private entry points")
