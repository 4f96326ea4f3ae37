# The tools package as users get it: install rules for the package tree and
# CPack's TGZ generator to write it as one tarball (./dev package).
#
#   installer/cvnguestinstall                 the program
#   installer/pm.sh                           the package-manager script
#   installer/check_selinux.sh, check_disk_space.sh
#   install, LICENSE                          from sample-package/
#   resources/<lang>/LC_MESSAGES/install.mo   the message catalogues
#
# Only the production configuration (no system-root prefix of any kind)
# gets these rules: a sandbox build's program must never reach a user. The
# file <build>/tools-package names the tarball that "cpack" (or the target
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

install(TARGETS cvnguestinstall RUNTIME DESTINATION installer)
install(PROGRAMS
  ${PROJECT_SOURCE_DIR}/pkgscripts/pm.sh
  ${PROJECT_SOURCE_DIR}/sample-package/installer/check_selinux.sh
  ${PROJECT_SOURCE_DIR}/sample-package/installer/check_disk_space.sh
  DESTINATION installer)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/sample-package/install DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/sample-package/LICENSE DESTINATION .)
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
include(CPack)

file(WRITE ${CMAKE_BINARY_DIR}/tools-package ${_tarball}\n)
