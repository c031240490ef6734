# `make package`: a Debian package of what `cmake --install` installs. Its
# library dependencies are read from the binary by dpkg-shlibdeps (dpkg-dev),
# so they are the libraries actually linked; git is run as a program.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torvan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Command-line companion for commits and coding agents")
set(CPACK_PACKAGE_CONTACT "torvan developers <torvan@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS git)
# The completion script is installed where bash-completion looks for it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
include(CPack)
