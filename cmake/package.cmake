# The Debian package, made by CPack from the build tree:
#   cd build && cpack -G DEB
# It installs /usr/bin/{koldar,unsfx,dosdir}, /usr/libexec/ventis/, the
# manual pages (compressed), an example VENTIS.INI in
# /usr/share/doc/koldar/examples and, as Debian's tools expect, the
# copyright file and the changelog in /usr/share/doc/koldar. koldar finds
# libexec/ventis beside the directory of its own executable, so the
# unpacked tree works wherever it lies.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/driver/help.h version_line REGEX "PROGRAM_VERSION\\[\\] = \"[0-9.]+\"")
string(REGEX MATCH "[0-9.]+" koldar_version "${version_line}")

set(CPACK_PACKAGE_NAME koldar)
set(CPACK_PACKAGE_VERSION ${koldar_version})
set(CPACK_PACKAGE_VENDOR "the Ventis project")
# The project has no mail domain of its own yet; its address lies under
# the reserved .example domain, so mail to it can never reach a stranger.
set(CPACK_PACKAGE_CONTACT "the Ventis project <koldar@ventis.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "expands whole trees of DOS archives in one run")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "KOLDAR walks trees of MS-DOS era archives (LZH, LZS, ARC, PAK, ZIP, ISH,\n"
       "self-extracting .COM and .EXE) and expands each into the matching directory\n"
       "of a target tree, seeing the host as MS-DOS does: drive letters, 8.3\n"
       "Shift-JIS names, VMS-style qualifiers and VENTIS.INI. With unsfx, the\n"
       "self-extractor converter, and dosdir, which lists a directory as the DOS\n"
       "programs see it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The programs are installed without their debugging information.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the libraries the programs link, by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shell adapters still installed call host tools; the expanders of our
# own need none.
set(host_tools)
foreach(pair "LHA;lhasa" "LHARC;lhasa" "PKUNZIP;unzip" "PKUNPAK;nomarch" "PKXARC;nomarch")
  list(GET pair 0 adapter)
  list(GET pair 1 tool)
  if(NOT adapter IN_LIST KOLDAR_OWN_EXPANDERS)
    list(APPEND host_tools ${tool})
  endif()
endforeach()
list(REMOVE_DUPLICATES host_tools)
if(host_tools)
  string(REPLACE ";" ", " recommends "${host_tools}")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${recommends}")
endif()
# MS-DOS programs run inside DOSBox, which runs inside bubblewrap's sandbox.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "dosbox, bubblewrap")
include(CPack)

# The copyright file in Debian's machine-readable format, and the changelog
# in Debian's format, named changelog.gz as a native package's is (the
# version has no Debian revision). Its latest entry is the package's version
# (the package test checks it).
include(${PROJECT_SOURCE_DIR}/cmake/compressed.cmake)
koldar_gzip(package_changelog ${PROJECT_SOURCE_DIR}/cmake/changelog)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright ${package_changelog_files}
        DESTINATION share/doc/koldar)
# A VENTIS.INI to start from: implicit rules for PAK, ARJ, RAR and ZOO.
install(FILES ${PROJECT_SOURCE_DIR}/samples/VENTIS.INI DESTINATION share/doc/koldar/examples)

if(KOLDAR_TESTS)
  # Builds the package, unpacks it into a temporary root and runs that
  # koldar on the sample tree; builds it again for lintian, which must find
  # no error in it.
  add_test(NAME Package.UnpackedDebianPackageRunsTheSampleTree
           COMMAND ${PROJECT_SOURCE_DIR}/cmake/package-test.sh ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  add_test(NAME Package.LintianFindsNoErrors
           COMMAND ${PROJECT_SOURCE_DIR}/cmake/package-test.sh ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR} lintian)
  set_tests_properties(Package.UnpackedDebianPackageRunsTheSampleTree Package.LintianFindsNoErrors PROPERTIES
                       SKIP_RETURN_CODE 77 LABELS package RUN_SERIAL TRUE)
endif()
