# Run by CPack once it has written the tarball (CPACK_POST_BUILD_SCRIPTS):
# the tarball is written again from CPack's staged tree with GNU tar, so
# that every entry is root's (names root/root and numbers 0/0) with the
# package's fixed modes, whoever builds it. CPack takes each entry's owner
# from the builder's files, and an ordinary user's build would ship files
# that unpack as that user's: the installer refuses to run such a package.
#
# Modes: directories and programs (what has an execute bit) 0755, every
# other file 0644; no set-id or sticky bit, nothing writable by others.
get_filename_component(_stage_parent "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
get_filename_component(_top "${CPACK_TEMPORARY_DIRECTORY}" NAME)
foreach(_file IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _file MATCHES "\\.tar\\.gz$")
    message(FATAL_ERROR "package_owners: not a tarball: ${_file}")
  endif()
  execute_process(
    COMMAND tar --create --gzip --file "${_file}.owned" --sort=name
            --owner=root:0 --group=root:0 --mode=a-st,u=rwX,go=rX
            -C "${_stage_parent}" "${_top}"
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "package_owners: tar failed (${_rc}) for ${_file}")
  endif()
  file(RENAME "${_file}.owned" "${_file}")
endforeach()
