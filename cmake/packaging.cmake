# Installing and packaging: `cmake --install BUILD [--prefix P]` puts the
# program in bin/, its manual page in share/man/man1/ and the README and the
# licence in share/doc/framvik_export/. `cpack` in a native build makes the
# Debian package; `cpack --config BUILD/CPackWindowsConfig.cmake` makes the
# zip of the two Windows programs built by scripts/windows-build.
include(GNUInstallDirs)

# A build for the Debian package (scripts/package) installs what Debian's
# rules ask of one: the documents in the folder named after the package,
# with the machine-readable copyright in place of the licence and the
# changelog, and the manual page compressed, each by gzip -9n (no name or
# time inside, so that the same source makes the same package).
option(FRAMVIK_DEBIAN_PACKAGE "Install as the Debian package has it" OFF)

# Where --help says the manual is. The package's page is in man's path; a
# build from source names its tree's page, which man reads from any folder
# (a word with a slash is a file to man), quoted for the shell as
# Python's shlex.quote would.
if(FRAMVIK_DEBIAN_PACKAGE)
  set(manualplace "man framvik_export")
else()
  set(manualplace "${PROJECT_SOURCE_DIR}/doc/framvik_export.1")
  if(manualplace MATCHES "[^-A-Za-z0-9_./+,:@%=]")
    string(REPLACE "'" "'\\''" manualplace "${manualplace}")
    set(manualplace "'${manualplace}'")
  endif()
  set(manualplace "man ${manualplace}")
endif()
string(REPLACE "\\" "\\\\" manualplace "${manualplace}")
string(REPLACE "\"" "\\\"" manualplace "${manualplace}")
set_property(SOURCE platform/posix/commandline.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             FRAMVIK_MANUAL_PLACE="${manualplace}")

install(TARGETS framvik_export RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(FRAMVIK_DEBIAN_PACKAGE)
  set(debiandoc ${CMAKE_INSTALL_DATADIR}/doc/framvik-export)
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
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz cmake/debian/copyright README.md DESTINATION ${debiandoc})
else()
  install(FILES doc/framvik_export.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/framvik_export)
endif()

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
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  include(CPack)

  # The zip for Windows: both programs as scripts/windows-build leaves them,
  # the README and the licence as text files with CR LF line ends.
  set(FRAMVIK_WINDOWS_BUILD ${PROJECT_SOURCE_DIR}/build-win CACHE PATH
      "Where scripts/windows-build left i686/ and x86_64/")
  configure_file(cmake/windows-zip-files.cmake.in windows-zip-files.cmake @ONLY)
  configure_file(cmake/CPackWindowsConfig.cmake.in CPackWindowsConfig.cmake @ONLY)

  if(BUILD_TESTING)
    # The manual page formats without a single warning.
    add_test(NAME manpage COMMAND ${CMAKE_COMMAND} -DPAGE=${PROJECT_SOURCE_DIR}/doc/framvik_export.1
                                  -P ${PROJECT_SOURCE_DIR}/cmake/manlint.cmake)
    # `cmake --install` into a fresh prefix leaves every file, and the
    # installed program answers an empty command line.
    add_test(NAME install COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR}
                                  -DPREFIX=${CMAKE_BINARY_DIR}/install-check
                                  -P ${PROJECT_SOURCE_DIR}/cmake/installcheck.cmake)
    # The manual as `man` shows it matches the program: its transcript
    # example the real one of the sample account, its usage, version and options.
    add_test(NAME manual COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/manual/manual.py
                                 --binary $<TARGET_FILE:framvik_export> --page ${PROJECT_SOURCE_DIR}/doc/framvik_export.1
                                 --readme ${PROJECT_SOURCE_DIR}/README.md)
    set_tests_properties(manpage install manual PROPERTIES LABELS package)
  endif()
endif()
