# Installing and packaging: `cmake --install BUILD [--prefix P]` puts the
# program in bin/, its manual page in share/man/man1/ and the README for
# its user and the licence in share/doc/framvik_export/. `cpack` in a
# native build makes the Debian package; `cpack --config
# BUILD/CPackWindowsConfig.cmake` makes the zip of the two Windows programs
# built by scripts/windows-build.
include(GNUInstallDirs)

# A build for the Debian package (scripts/package) installs what Debian's
# rules ask of one: the documents in the folder named after the package,
# with the machine-readable copyright in place of the licence and the
# changelog, and the manual page compressed, each by gzip -9n (no name or
# time inside, so that the same source makes the same package).
option(FRAMVIK_DEBIAN_PACKAGE "Install as the Debian package has it" OFF)

# Where --help says the manual is. The package's page is in man's path.
# Any other build names its tree's page until it is installed; the
# installed program looks for its page where the install puts it,
# relative to its own folder (the prefix is given only at install time).
if(FRAMVIK_DEBIAN_PACKAGE)
  set(manualplace FRAMVIK_MANUAL_PLACE="man framvik_export")
else()
  file(RELATIVE_PATH installedpage ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_MANDIR}/man1/framvik_export.1)
  set(treepage "${PROJECT_SOURCE_DIR}/doc/framvik_export.1")
  foreach(var installedpage treepage)
    string(REPLACE "\\" "\\\\" ${var} "${${var}}")
    string(REPLACE "\"" "\\\"" ${var} "${${var}}")
  endforeach()
  set(manualplace FRAMVIK_INSTALLED_PAGE="${installedpage}" FRAMVIK_TREE_PAGE="${treepage}")
endif()
set_property(SOURCE platform/posix/manualplace.cpp APPEND PROPERTY COMPILE_DEFINITIONS ${manualplace})

# The README installed is the one for a person who installed the program
# (the clone's own is about building it); its table of what was installed
# is made here from the places the rules below install to.
set(debianprefix /usr)
if(FRAMVIK_DEBIAN_PACKAGE)
  set(docdir ${CMAKE_INSTALL_DATADIR}/doc/framvik-export)
  set(page framvik_export.1.gz)
  set(licence copyright)
  set(shown ${debianprefix}/)
  set(FRAMVIK_INSTALLED_FILES "The Debian package framvik-export installed:\n\n")
else()
  set(docdir ${CMAKE_INSTALL_DATADIR}/doc/framvik_export)
  set(page framvik_export.1)
  set(licence LICENSE)
  set(shown "")
  set(FRAMVIK_INSTALLED_FILES "Under the prefix of the install (`/usr/local` unless another was named):\n\n")
endif()
set(FRAMVIK_LICENCE_FILE "`${licence}`")
set(rows "${CMAKE_INSTALL_BINDIR}/framvik_export|the program"
         "${CMAKE_INSTALL_MANDIR}/man1/${page}|its manual page: `man framvik_export`"
         "${docdir}/README.md|this file" "${docdir}/${licence}|the licence")
if(FRAMVIK_DEBIAN_PACKAGE)
  list(APPEND rows "${docdir}/changelog.gz|what changed in each version")
endif()
string(APPEND FRAMVIK_INSTALLED_FILES "| file | what |\n|---|---|")
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 file)
  list(GET row 1 what)
  string(APPEND FRAMVIK_INSTALLED_FILES "\n| `${shown}${file}` | ${what} |")
endforeach()
configure_file(doc/installed/README.md.in installed/README.md @ONLY)

install(TARGETS framvik_export RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(FRAMVIK_DEBIAN_PACKAGE)
  set(zipped)
  foreach(pair "doc/framvik_export.1;framvik_export.1.gz" "cmake/debian/changelog;changelog.gz")
    list(GET pair 0 source)
    list(GET pair 1 target)
    add_custom_command(OUTPUT ${target} COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/${source} > ${target}
                       DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
    list(APPEND zipped ${CMAKE_CURRENT_BINARY_DIR}/${target})
  endforeach()
  add_custom_target(framvik_debian_files ALL DEPENDS ${zipped})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/framvik_export.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz cmake/debian/copyright DESTINATION ${docdir})
else()
  install(FILES doc/framvik_export.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES LICENSE DESTINATION ${docdir})
endif()
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/installed/README.md DESTINATION ${docdir})

if(NOT WIN32)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_VENDOR "The framvik_export contributors")
  set(CPACK_PACKAGE_CONTACT "framvik_export maintainers <maintainers@framvik-export.invalid>")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "copy every photo of an account of the photo-sharing service into a folder")
  # The lines as the control file shows them (each within 80 columns).
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
         "framvik_export NAME walks the photo list of the account NAME one page at\n"
         "a time, downloads the large version of each photo with the time the\n"
         "server gives it, and keeps each list page as XML. A second run fetches\n"
         "exactly what is missing.")
  # Debian's names allow no underscore: framvik-export_1.0_amd64.deb.
  set(CPACK_DEBIAN_PACKAGE_NAME framvik-export)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION web)
  # The dependencies are those of the libraries the program links, as
  # dpkg-shlibdeps reads them from the installed program.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_STRIP_FILES ON)
  # The https target of a redirect is checked against the system's CA
  # store; `man framvik_export` needs man itself, absent from small images.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, man-db")
  set(CPACK_PACKAGING_INSTALL_PREFIX ${debianprefix})
  include(CPack)

  # The zip for Windows: both programs as scripts/windows-build leaves them,
  # the README written for Windows and the licence as text files with CR LF
  # line ends.
  set(FRAMVIK_WINDOWS_BUILD ${PROJECT_SOURCE_DIR}/build-win CACHE PATH
      "Where scripts/windows-build left i686/ and x86_64/")
  configure_file(cmake/windows-zip-files.cmake.in windows-zip-files.cmake @ONLY)
  configure_file(cmake/CPackWindowsConfig.cmake.in CPackWindowsConfig.cmake @ONLY)

  if(BUILD_TESTING)
    # The manual page formats without a single warning.
    add_test(NAME manpage COMMAND ${CMAKE_COMMAND} -DPAGE=${PROJECT_SOURCE_DIR}/doc/framvik_export.1
                                  -P ${PROJECT_SOURCE_DIR}/cmake/manlint.cmake)
    # `cmake --install` into a fresh prefix leaves what its README lists, and
    # the installed program answers an empty command line and names a
    # manual page that man shows.
    add_test(NAME install COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/package/installed.py --build ${CMAKE_BINARY_DIR}
                                  --prefix "${CMAKE_BINARY_DIR}/install-check/it's here")
    # The check of a package's documents against its READMEs finds each fault.
    add_test(NAME documents COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/package/test_documents.py)
    # The manual as `man` shows it matches the program: its transcript
    # example the real one of the sample account, its usage, version and
    # options; so do the READMEs' examples, and the installed READMEs' options.
    add_test(NAME manual COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/manual/manual.py
                                 --binary $<TARGET_FILE:framvik_export> --page ${PROJECT_SOURCE_DIR}/doc/framvik_export.1
                                 --readme ${PROJECT_SOURCE_DIR}/README.md
                                 --installed ${PROJECT_SOURCE_DIR}/doc/installed/README.md.in
                                 --installed ${PROJECT_SOURCE_DIR}/doc/installed/README-windows.md)
    set_tests_properties(manpage install documents manual PROPERTIES LABELS package)
  endif()
endif()
