# Writes the GResource manifest listing every file of the built page under
# the prefix /page.
file(GLOB_RECURSE files RELATIVE ${PAGE_DIR} ${PAGE_DIR}/*)
list(SORT files)
set(body "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/page\">\n")
foreach(f IN LISTS files)
  string(APPEND body "    <file>${f}</file>\n")
endforeach()
string(APPEND body "  </gresource>\n</gresources>\n")
file(WRITE ${XML} "${body}")
