# cmake -DSTAMP=file -DSOURCES="a;b" -P CheckIncludes.cmake
# Fails when a source of a layer includes a header by a path with "..":
# such a path reaches another layer's folder past the include roots, which
# compiles although the layer never named that layer.
set(bad "")
foreach(source IN LISTS SOURCES)
  file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\\.\\.")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(APPEND bad "\n  ${source}: ${line}")
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "an include by a relative path leaves the layer's include root; "
                      "include the header as \"<layer>/<header>.h\":${bad}")
endif()
file(TOUCH "${STAMP}")
