# Installing and packaging: `cmake --install BUILD [--prefix P]` puts the
# program in bin/, its manual page in share/man/man1/ and the README and the
# licence in share/doc/framvik_export/. `cpack` in a native build makes the
# Debian package; `cpack --config BUILD/CPackWindowsConfig.cmake` makes the
# zip of the two Windows programs built by scripts/windows-build.
include(GNUInstallDirs)

install(TARGETS framvik_export RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/framvik_export.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/framvik_export)

if(NOT WIN32)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_VENDOR "The framvik_export contributors")
  set(CPACK_PACKAGE_CONTACT "The framvik_export contributors")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "copy every photo of an account of the photo-sharing service into a folder")
  set(CPACK_PACKAGE_DESCRIPTION
      "framvik_export NAME walks the photo list of the account NAME one page at a time, downloads the large version of each photo with the server's time, and keeps each list page as XML. A second run fetches exactly what is missing.")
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
