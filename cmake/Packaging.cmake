# Installation layout and the Debian package.
#
# Everything the connector keeps beside itself (OrluneRPro9.cfg, logs/, the
# dry-run files) lives in one program folder, /opt/orlune-rpro9 by default;
# the documentation goes to /usr/share/doc/orlune-rpro9 and the systemd unit
# to /lib/systemd/system. "cmake --install <build>" installs that layout under
# the prefix, "/" unless CMAKE_INSTALL_PREFIX or --prefix says otherwise;
# "cpack -G DEB" (scripts/package.sh) packs it with the maintainer scripts of
# cmake/debian/.

set(ORLUNE_PACKAGE_NAME "orlune-rpro9" CACHE STRING "Name of the Debian package")
set(ORLUNE_PROGRAM_DIR "opt/orlune-rpro9" CACHE STRING
    "Program folder below the installation prefix (configuration and logs live there too)")
set(ORLUNE_PACKAGE_MAINTAINER "Orlune connector team <connector@orlune.invalid>" CACHE STRING
    "Maintainer field of the Debian package")
set(ORLUNE_UNIT_NAME "OrluneRPro9Connector")

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Installation prefix" FORCE)
endif()
# Installing needs only the programs, not the whole build with its tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(_orlune_doc_dir "usr/share/doc/${ORLUNE_PACKAGE_NAME}")
set(_orlune_program_path "/${ORLUNE_PROGRAM_DIR}")
set(_orlune_gen "${CMAKE_BINARY_DIR}/generated/package")

install(TARGETS OrluneRPro9Service orlune-config orlune-fake-cloud rpro9-sample-db
        RUNTIME DESTINATION "${ORLUNE_PROGRAM_DIR}")
install(FILES "${CMAKE_SOURCE_DIR}/README.md" "${CMAKE_SOURCE_DIR}/rpro/ORACLE_ODBC.md"
        DESTINATION "${_orlune_doc_dir}")

# The unit and the maintainer scripts carry the program folder.
configure_file("${CMAKE_SOURCE_DIR}/cmake/debian/unit.service.in"
               "${_orlune_gen}/${ORLUNE_UNIT_NAME}.service" @ONLY)
install(FILES "${_orlune_gen}/${ORLUNE_UNIT_NAME}.service" DESTINATION "lib/systemd/system")
foreach(_script postinst prerm postrm)
  configure_file("${CMAKE_SOURCE_DIR}/cmake/debian/${_script}.in" "${_orlune_gen}/${_script}"
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                 GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${ORLUNE_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${ORLUNE_FILE_VERSION}")
set(CPACK_PACKAGE_VENDOR "Orlune")
set(CPACK_PACKAGE_CONTACT "${ORLUNE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Orlune connector for Retail Pro 9")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Reads a Retail Pro 9 database on a schedule and delivers stores, staff, customers, "
       "products, orders and refunds to the Orlune cloud service. Installs the connector "
       "service OrluneRPro9Service, the configuration tool orlune-config, the cloud "
       "stand-in orlune-fake-cloud and the sample database generator rpro9-sample-db in "
       "${_orlune_program_path}.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The shared libraries the programs link (libcurl4, libodbc2, libsqlite3-0,
# libssl3, ...) become Depends through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The ODBC driver manager's configuration tools, for registering the Oracle
# ODBC driver (see ORACLE_ODBC.md).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "unixodbc")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_orlune_gen}/postinst;${_orlune_gen}/prerm;${_orlune_gen}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
