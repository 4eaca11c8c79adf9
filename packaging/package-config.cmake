# Read by cpack before it makes each package (CPACK_PROJECT_CONFIG_FILE).
# The Debian package's Depends come from dpkg-shlibdeps, which CPack skips
# without a word where it is missing, leaving a package that depends on
# nothing: refused here instead. CPack finds the programs among the files
# with `file`.
if(CPACK_GENERATOR STREQUAL "DEB")
  foreach(tool IN ITEMS dpkg-shlibdeps file)
    find_program(VELNOSTA_PACKAGE_TOOL_${tool} ${tool})
    if(NOT VELNOSTA_PACKAGE_TOOL_${tool})
      if(tool STREQUAL "file")
        set(package file)
      else()
        set(package dpkg-dev)
      endif()
      message(FATAL_ERROR "${tool} not found: the package's Depends cannot be computed without it (install ${package})")
    endif()
  endforeach()
endif()
