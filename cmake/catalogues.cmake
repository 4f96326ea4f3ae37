# The message catalogues of text domain "install": every language of
# po/LINGUAS compiled from its po/<lang>.po with msgfmt --check into
# <build>/package/resources/<lang>/LC_MESSAGES/install.mo, where the program
# looks for them. With the test suite, the test "po.catalogues" fails when
# the template or a translation has fallen behind the sources
# (po/catalogue.sh check; po/catalogue.sh update or ./dev po refreshes them).
#
# Sets CVN_CATALOGUE_LANGUAGES and CVN_CATALOGUE_FILES (the .mo files, in
# the same order) for the package rules.
find_program(CVN_MSGFMT msgfmt REQUIRED)

set(_po_dir ${PROJECT_SOURCE_DIR}/po)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_po_dir}/LINGUAS)
file(STRINGS ${_po_dir}/LINGUAS _linguas REGEX "^[^#]")
string(REGEX REPLACE "[ \t]+" ";" CVN_CATALOGUE_LANGUAGES "${_linguas}")
list(REMOVE_ITEM CVN_CATALOGUE_LANGUAGES "")

set(CVN_CATALOGUE_FILES "")
foreach(_lang IN LISTS CVN_CATALOGUE_LANGUAGES)
  set(_dir ${CVN_PACKAGE_DIR}/resources/${_lang}/LC_MESSAGES)
  set(_mo ${_dir}/install.mo)
  add_custom_command(OUTPUT ${_mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    # msgfmt writes its output even when a check fails: only a clean
    # compilation may take the catalogue's place.
    COMMAND ${CVN_MSGFMT} --check -o ${_mo}.new ${_po_dir}/${_lang}.po
    COMMAND ${CMAKE_COMMAND} -E rename ${_mo}.new ${_mo}
    DEPENDS ${_po_dir}/${_lang}.po
    COMMENT "Compiling the ${_lang} message catalogue"
    VERBATIM)
  list(APPEND CVN_CATALOGUE_FILES ${_mo})
endforeach()
add_custom_target(catalogues ALL DEPENDS ${CVN_CATALOGUE_FILES})

if(CVN_BUILD_TESTS)
  # The screen tests copy the build's package, catalogues included.
  if(TARGET cvn_tests)
    add_dependencies(cvn_tests catalogues)
  endif()
  add_test(NAME po.catalogues COMMAND sh ${_po_dir}/catalogue.sh check)
endif()
