# `cmake --build BUILD --target uninstall`: takes out what `cmake --install`
# put in place, as the install manifest it left in BUILD lists it (under
# DESTDIR, as the install put it), and the velnosta folders then left empty.
# The configuration is kept when it differs from the example installed with
# it: it is the user's own, as dpkg -r keeps a changed conffile.
#
#   cmake -DVELNOSTA_MANIFEST=BUILD/install_manifest.txt -P uninstall.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT EXISTS "${VELNOSTA_MANIFEST}")
  message(FATAL_ERROR "no ${VELNOSTA_MANIFEST}: nothing was installed from this build tree")
endif()
# The manifest names the files without DESTDIR, which the install put first;
# so does the uninstall.
file(STRINGS "${VELNOSTA_MANIFEST}" listed)
set(files)
foreach(file IN LISTS listed)
  list(APPEND files "$ENV{DESTDIR}${file}")
endforeach()

# First the configuration's fate, while the example is still there to compare.
set(example)
foreach(file IN LISTS files)
  if(file MATCHES "/examples/VELNOSTA\\.CFG$" AND EXISTS "${file}")
    set(example "${file}")
  endif()
endforeach()
set(kept)
foreach(file IN LISTS files)
  if(file MATCHES "/xdg/velnosta/VELNOSTA\\.CFG$" AND EXISTS "${file}")
    set(same NO)
    if(example)
      file(SHA256 "${file}" there)
      file(SHA256 "${example}" installed)
      if(there STREQUAL installed)
        set(same YES)
      endif()
    endif()
    if(NOT same)
      list(APPEND kept "${file}")
    endif()
  endif()
endforeach()

set(folders)
foreach(file IN LISTS files)
  if(file IN_LIST kept)
    message(STATUS "Kept: ${file} (changed since the install)")
    continue()
  endif()
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    file(REMOVE "${file}")
    message(STATUS "Removed: ${file}")
  else()
    message(STATUS "Not there: ${file}")
  endif()
  # The folders velnosta has to itself: those named velnosta and below.
  get_filename_component(folder "${file}" DIRECTORY)
  while(folder MATCHES "/velnosta(/|$)")
    list(APPEND folders "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()

# Deepest first; rmdir leaves a folder that still holds anything.
list(REMOVE_DUPLICATES folders)
list(SORT folders)
list(REVERSE folders)
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${folder}")
    execute_process(COMMAND rmdir "${folder}" RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed)
      message(STATUS "Removed: ${folder}/")
    endif()
  endif()
endforeach()
