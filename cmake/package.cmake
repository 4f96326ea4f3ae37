# The tools package as users get it: install rules for the package tree and
# CPack's TGZ generator to write it as one tarball (./dev package).
#
#   installer/cvnguestinstall                 the program
#   installer/pm.sh, check_selinux.sh, check_disk_space.sh
#   installer/<part>.sh                       the install script's parts
#   install, LICENSE                          the install script, the licence
#   README                                    the guide for the package's reader
#   VERSION                                   the package's version, one line
#   payload/                                  what the install script installs
#   modules/<name>/                           kernel module sources (kbuild)
#   resources/<lang>/LC_MESSAGES/install.mo   the message catalogues
#
# Everything but the program and the catalogues comes from pkgscripts/;
# nothing of sample-package/, the tests' stand-ins, ships. Only the
# production configuration (no system-root prefix of any kind) gets these
# rules: a sandbox build's program must never reach a user. The file
# <build>/tools-package names the tarball that "cpack" (or the target
# "package") writes into the build directory.
include(${CMAKE_CURRENT_LIST_DIR}/catalogues.cmake)

if(CVN_SYSROOT OR CVN_SYSROOT_BESIDE_PACKAGE)
  return()
endif()

# A plain "cmake --install" lays the tree out in the build directory, not
# over /usr/local.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX ${CMAKE_BINARY_DIR}/tools-package-tree CACHE PATH
      "Where cmake --install lays out the tools package" FORCE)
endif()
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(_pkg ${PROJECT_SOURCE_DIR}/pkgscripts)
set(_read OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(_exec OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS cvnguestinstall RUNTIME DESTINATION installer)
install(PROGRAMS ${_pkg}/pm.sh ${_pkg}/check_selinux.sh ${_pkg}/check_disk_space.sh
  DESTINATION installer)
install(PROGRAMS ${_pkg}/install DESTINATION .)
# The parts that install sources (and pm.sh, build_tree.sh): 0755, as every
# file of installer/ is in the installed copy.
foreach(_part lists journal scratch build_tree modules dkms signing removal)
  install(PROGRAMS ${_pkg}/${_part}.sh DESTINATION installer)
endforeach()
install(FILES ${_pkg}/LICENSE DESTINATION .)
# The installation guide that the welcome screen points to, plain text for
# a guest's console; named README, the file that the reader of an unpacked
# tarball opens first, which no file system can confuse with "install" as
# it would "INSTALL".
install(FILES ${_pkg}/README DESTINATION .)
file(WRITE ${CMAKE_BINARY_DIR}/VERSION "${PROJECT_VERSION}\n")
install(FILES ${CMAKE_BINARY_DIR}/VERSION DESTINATION .)
# Modes fixed here, not taken from the checkout (whose umask may differ):
# the payload's programs are the files under a bin directory.
install(DIRECTORY ${_pkg}/payload/ DESTINATION payload
  FILE_PERMISSIONS ${_read} DIRECTORY_PERMISSIONS ${_exec}
  REGEX "/s?bin/[^/]+$" PERMISSIONS ${_exec})
install(DIRECTORY ${_pkg}/modules/ DESTINATION modules
  FILE_PERMISSIONS ${_read} DIRECTORY_PERMISSIONS ${_exec})
foreach(_lang _mo IN ZIP_LISTS CVN_CATALOGUE_LANGUAGES CVN_CATALOGUE_FILES)
  install(FILES ${_mo} DESTINATION resources/${_lang}/LC_MESSAGES)
endforeach()

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME corvane-tools)
set(CPACK_PACKAGE_VENDOR Corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME corvane-tools-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
set(_tarball ${CMAKE_BINARY_DIR}/${CPACK_PACKAGE_FILE_NAME}.tar.gz)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
# The tarball unpacks into one directory named as the tarball.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
# Every entry root's with the fixed modes, whoever builds the tarball.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_owners.cmake)
include(CPack)

file(WRITE ${CMAKE_BINARY_DIR}/tools-package ${_tarball}\n)
