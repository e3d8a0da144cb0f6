# Writes the manual page as the Windows download has it: the same page, but pointing
# to the files beside tintfold.exe (README.txt, LICENSE.txt) instead of a Linux
# system's documentation directory and its Debian package.
#
#   cmake -DIN=doc/tintfold.1 -DOUT=tintfold-windows.1 -P manual_for_windows.cmake
#
# Fails when the page no longer has the sections it rewrites, rather than letting a
# Linux path through.
file(READ "${IN}" page)

string(FIND "${page}" ".Sh SEE ALSO\n" see_also)
string(FIND "${page}" ".Sh AUTHORS\n" authors)
string(FIND "${page}" "is distributed under the MIT licence" licence)
if(see_also EQUAL -1 OR authors EQUAL -1 OR licence EQUAL -1 OR NOT see_also LESS authors
   OR NOT authors LESS licence)
  message(FATAL_ERROR "${IN}: no SEE ALSO, AUTHORS and licence sentence to rewrite for Windows")
endif()

string(SUBSTRING "${page}" 0 ${see_also} before)
string(SUBSTRING "${page}" ${authors} -1 rest)
string(FIND "${rest}" "is distributed under the MIT licence" licence)
string(SUBSTRING "${rest}" 0 ${licence} authors_part)

string(CONCAT windows_page "${before}"
  ".Sh SEE ALSO\n"
  ".Pa README.txt\n"
  "beside\n"
  ".Pa tintfold.exe ,\n"
  "for dropping files on it, sending them to it from Explorer and converting\n"
  "whole folders.\n"
  "${authors_part}"
  "is distributed under the MIT licence: the file\n"
  ".Pa LICENSE.txt\n"
  "beside\n"
  ".Pa tintfold.exe\n"
  "holds its text.\n")

foreach(linux_path "/usr/" "Debian")
  string(FIND "${windows_page}" "${linux_path}" left)
  if(NOT left EQUAL -1)
    message(FATAL_ERROR "${IN}: \"${linux_path}\" is still in the page for Windows")
  endif()
endforeach()
file(WRITE "${OUT}" "${windows_page}")
