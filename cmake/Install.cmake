# cmake/Install.cmake: what `cmake --install` puts under the prefix, and the Debian package CPack makes of it.
include(GNUInstallDirs)

# `cmake --install` installs what was built; it does not build everything first (the test suites
# need not exist for a package).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS zup zupsim zupmon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# zupua: its launcher, and the gateway with the npm packages `npm ci` put beside it.
install(PROGRAMS packaging/zupua.sh RENAME zupua DESTINATION ${CMAKE_INSTALL_BINDIR})
# Source maps, type declarations and the packages' own documentation are left out: they are most
# of the files, and the package's dependency scan reads every file.
install(DIRECTORY tools/zupua/ DESTINATION ${CMAKE_INSTALL_DATADIR}/zup/zupua
        PATTERN zupua.in EXCLUDE PATTERN *.map EXCLUDE PATTERN *.ts EXCLUDE PATTERN *.md EXCLUDE PATTERN @types EXCLUDE)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md" PATTERN "man" EXCLUDE)
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES docs/bus.acl DESTINATION ${CMAKE_INSTALL_DATADIR}/zup)
# broker.conf names the ACL by its installed path, so it is written at install time, when the
# prefix is known (a package installs under /usr whatever the build was configured with).
install(CODE "
  set(ZUP_SHARE_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zup\")
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/broker.conf.in\" \"\$ENV{DESTDIR}\${ZUP_SHARE_DIR}/broker.conf\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${ZUP_SHARE_DIR}/broker.conf\")")
# Editor support: the TextMate grammar for editors to load, the Vim syntax where Vim finds it.
install(FILES editors/zup.tmLanguage.json DESTINATION ${CMAKE_INSTALL_DATADIR}/zup)
install(FILES editors/vim/syntax/zup.vim DESTINATION ${CMAKE_INSTALL_DATADIR}/vim/vimfiles/syntax)
install(FILES editors/vim/ftdetect/zup.vim DESTINATION ${CMAKE_INSTALL_DATADIR}/vim/vimfiles/ftdetect)
foreach(program zup zupsim zupmon zupua)
  install(FILES packaging/completion.bash RENAME ${program}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZUP control-script interpreter with a reference simulator and an operator monitor")
set(CPACK_PACKAGE_CONTACT "zup maintainers <zup@localhost>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The shared libraries the programs link (libmosquitto, the C++ runtime) become the dependencies,
# with nodejs for zupua (its npm packages travel in the package); the broker itself is only
# recommended, since it may run on another machine, and so is bash-completion, which loads the
# completions the package installs.
set(ZUP_PACKAGE_PROGRAMS "${CMAKE_BINARY_DIR}/bin/zup ${CMAKE_BINARY_DIR}/bin/zupsim ${CMAKE_BINARY_DIR}/bin/zupmon")
configure_file(cmake/PackageDepends.cmake.in ${CMAKE_BINARY_DIR}/PackageDepends.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/PackageDepends.cmake)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "mosquitto, bash-completion")
include(CPack)
