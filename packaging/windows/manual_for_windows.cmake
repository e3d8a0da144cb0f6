# Writes the manual as the Windows download has it, from the manual page and the
# Windows text of packaging/windows/manual_for_windows.mdoc: each region the page marks
# (".\" region NAME" ... ".\" end region") takes its Windows text, which may hold the
# page's own text of another region (".\" text of NAME"); what is left is shared, with
# "directory" said as "folder" and the examples' paths written with backslashes.
#
#   cmake -DIN=doc/tintfold.1 -DWINDOWS=manual_for_windows.mdoc -DOUT=tintfold-windows.1 -P manual_for_windows.cmake
#
# Then, on the HTML mandoc makes of it, drops the Unix manual's heading and footer
# lines ("General Commands Manual", "TINTFOLD(1)") and names the page for Windows:
#
#   cmake -DHTML=tintfold.html -P manual_for_windows.cmake
#
# Fails when a region has no Windows text or a Windows text no region, and when a word
# of Unix alone is left, rather than letting it through.
if(DEFINED HTML)
  file(READ "${HTML}" html)
  string(REGEX REPLACE "<table class=\"head\">.*</table>[ \n]*<div class=\"manual-text\">" "<div class=\"manual-text\">"
                       html "${html}")
  string(REGEX REPLACE "<table class=\"foot\">.*</table>" "" html "${html}")
  string(REGEX REPLACE "<title>[^<]*</title>" "<title>Tintfold for Windows</title>" html "${html}")
  foreach(heading "General Commands Manual" "TINTFOLD(1)")
    string(FIND "${html}" "${heading}" left)
    if(NOT left EQUAL -1)
      message(FATAL_ERROR "${HTML}: \"${heading}\" is still in the manual for Windows")
    endif()
  endforeach()
  file(WRITE "${HTML}" "${html}")
  return()
endif()

# Stand-ins: for a semicolon, CMake's list separator, and around a region's mark.
string(ASCII 31 semicolon)
string(ASCII 30 mark)

# The lines of a file, its semicolons stood in for.
function(lines_of path out)
  file(READ "${path}" text)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The Windows texts, by region name.
lines_of("${WINDOWS}" windows_lines)
set(names "")
set(name "")
foreach(line IN LISTS windows_lines)
  if(line MATCHES "^\\.\\\\\" for (.+)$")
    set(name "${CMAKE_MATCH_1}")
    list(APPEND names "${name}")
    set(windows_${name} "")
  elseif(NOT name STREQUAL "")
    string(APPEND windows_${name} "${line}\n")
  endif()
endforeach()

# The page, each region's own text kept by name and replaced by a mark.
lines_of("${IN}" page_lines)
set(page "")
set(region "")
set(regions "")
foreach(line IN LISTS page_lines)
  if(line MATCHES "^\\.\\\\\" region (.+)$")
    set(region "${CMAKE_MATCH_1}")
    list(APPEND regions "${region}")
    set(unix_${region} "")
    string(APPEND page "${mark}${region}${mark}")
  elseif(line STREQUAL ".\\\" end region")
    set(region "")
  elseif(NOT region STREQUAL "")
    string(APPEND unix_${region} "${line}\n")
  else()
    string(APPEND page "${line}\n")
  endif()
endforeach()
list(SORT names)
list(SORT regions)
if(NOT names STREQUAL regions)
  message(FATAL_ERROR "${IN} marks the regions \"${regions}\", ${WINDOWS} gives texts for \"${names}\"")
endif()

foreach(region IN LISTS regions)
  set(text "${windows_${region}}")
  foreach(shared IN LISTS regions)
    string(REPLACE ".\\\" text of ${shared}\n" "${unix_${shared}}" text "${text}")
  endforeach()
  string(REPLACE "${mark}${region}${mark}" "${text}" page "${page}")
endforeach()
string(REPLACE "photos/" "photos\\e" page "${page}")
string(REPLACE "directories" "folders" page "${page}")
string(REPLACE "directory" "folder" page "${page}")
string(REPLACE "${semicolon}" ";" page "${page}")

foreach(unix_word "/usr/" "Debian" "umask" "SIGKILL" "symbolic link" "FIFO" "Permission denied" "Input/output error"
        "$ tintfold" "nproc" "xargs" "rm -f" "./-" "chmod" "chown" "xattr" "ACL")
  string(FIND "${page}" "${unix_word}" left)
  if(NOT left EQUAL -1)
    message(FATAL_ERROR "${IN}: \"${unix_word}\" is still in the manual for Windows")
  endif()
endforeach()
file(WRITE "${OUT}" "${page}")
